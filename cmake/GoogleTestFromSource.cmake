# GoogleTest built from Debian's source package by the build's own compiler,
# for cross builds, where the host's GoogleTest libraries cannot link.
# setup_step names the scripts/setup.sh step that installs the sources.
function(helomat_googletest_from_source setup_step)
  set(HELOMAT_GTEST_SOURCE_DIR /usr/src/googletest
      CACHE PATH "GoogleTest sources to build for the target (Debian's googletest package)")
  if(NOT EXISTS ${HELOMAT_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${HELOMAT_GTEST_SOURCE_DIR}: "
                        "install the googletest package (scripts/setup.sh ${setup_step})")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest is built without this project's warning options, which are
  # the directory's and so outlive the function: they are put back after.
  get_directory_property(compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${HELOMAT_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${compile_options}")
  # The sources name their targets GTest::gtest and GTest::gtest_main
  # themselves, as the host package does.
endfunction()
