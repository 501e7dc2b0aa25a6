# install_directories(DIR...)
# Makes the directories DIR, relative to the install prefix, at the start of an
# install, before the install rules write into them, and gives each one it
# makes, missing parents included, mode 755. The install rules would make them
# through the umask of the one who installs: under umask 077 open to their
# owner alone, so that a system-wide install is of no use to anyone else
# (CMake 3.25 passes CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS through the
# umask too). Directories that exist already keep their modes. Call it before
# the install rules, with every destination they name.
function(install_directories)
  install(CODE "set(HELOMAT_INSTALL_DIRECTORIES \"${ARGN}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/make-install-directories.cmake\")")
endfunction()
