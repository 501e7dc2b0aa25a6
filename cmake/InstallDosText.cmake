# install_dos_text(SOURCE DESTINATION [RENAME NAME])
# Installs the text file SOURCE as DESTINATION/NAME (NAME defaults to SOURCE's
# name) with DOS line ends, made at build time: the Windows package's
# documentation, which Notepad before Windows 10 shows as one long line when
# its lines end in a line feed alone.
function(install_dos_text source destination)
  cmake_parse_arguments(IDT "" "RENAME" "" ${ARGN})
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  if(IDT_RENAME)
    set(name ${IDT_RENAME})
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/dos-text/${destination}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/dos-text.cmake
    COMMENT "Writing ${destination}/${name} with DOS line ends"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "dos_text_${destination}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination})
endfunction()
