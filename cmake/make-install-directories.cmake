# Run at install time by the rule install_directories() adds: makes each of
# HELOMAT_INSTALL_DIRECTORIES under $DESTDIR and the install prefix, and gives
# mode 755 to each directory it makes on the way, but to no other.
foreach(relative IN LISTS HELOMAT_INSTALL_DIRECTORIES)
  cmake_path(SET directory NORMALIZE "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${relative}")
  set(missing "")
  while(NOT directory STREQUAL "" AND NOT EXISTS "${directory}")
    list(PREPEND missing "${directory}")
    cmake_path(GET directory PARENT_PATH parent)
    if(parent STREQUAL directory)
      break()
    endif()
    set(directory "${parent}")
  endwhile()
  foreach(directory IN LISTS missing)
    file(MAKE_DIRECTORY "${directory}")
    file(CHMOD "${directory}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endforeach()
