# Run by CPack on the package's staged files before it packs them: every
# directory gets mode 755. The install rules make theirs so
# (install_directories), but CPack makes the staged /usr itself, with the mode
# the umask of the build leaves, and a package built under umask 077 would
# otherwise make /usr readable by root alone.
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
    file(CHMOD "${entry}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
         GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endif()
endforeach()
