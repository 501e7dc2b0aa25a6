# install_gzipped(SOURCE DESTINATION [RENAME NAME])
# Installs SOURCE as DESTINATION/NAME.gz (NAME defaults to SOURCE's name),
# compressed at build time with `gzip -9n`: without the file's name and time,
# so the result depends on the contents alone, as Debian wants manual pages
# and changelogs. Without a gzip program the file is installed as it is.
find_program(HELOMAT_GZIP gzip)

function(install_gzipped source destination)
  cmake_parse_arguments(IG "" "RENAME" "" ${ARGN})
  get_filename_component(source ${source} ABSOLUTE)
  get_filename_component(name ${source} NAME)
  if(IG_RENAME)
    set(name ${IG_RENAME})
  endif()
  if(NOT HELOMAT_GZIP)
    install(FILES ${source} DESTINATION ${destination} RENAME ${name})
    return()
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/gzipped/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DGZIP=${HELOMAT_GZIP} -DSOURCE=${source} -DOUTPUT=${output}
            -P ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${source} ${PROJECT_SOURCE_DIR}/cmake/gzip.cmake
    COMMENT "Compressing ${name}"
    VERBATIM)
  string(MAKE_C_IDENTIFIER "gzip_${destination}_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${destination})
endfunction()
