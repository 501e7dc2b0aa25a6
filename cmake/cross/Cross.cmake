# What a Linux cross build needs besides its toolchain file: GoogleTest built
# from Debian's source package by the same cross compiler, and the JSON
# headers of Debian's package without the host's include directory.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/nlohmann_json)

if(HELOMAT_BUILD_TESTS)
  set(HELOMAT_GTEST_SOURCE_DIR /usr/src/googletest
      CACHE PATH "GoogleTest sources to build for the target (Debian's googletest package)")
  if(NOT EXISTS ${HELOMAT_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "No GoogleTest sources in ${HELOMAT_GTEST_SOURCE_DIR}: "
                        "install the googletest package (scripts/setup.sh cross)")
  endif()
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # GoogleTest is built without this project's warning options.
  get_directory_property(helomat_compile_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory(${HELOMAT_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${helomat_compile_options}")
endif()
