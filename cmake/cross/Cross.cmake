# What a Linux cross build needs besides its toolchain file: GoogleTest built
# from Debian's source package by the same cross compiler, and the JSON
# headers of Debian's package without the host's include directory.
set(nlohmann_json_DIR ${CMAKE_CURRENT_LIST_DIR}/nlohmann_json)

if(HELOMAT_BUILD_TESTS)
  include(${PROJECT_SOURCE_DIR}/cmake/GoogleTestFromSource.cmake)
  helomat_googletest_from_source(cross)
endif()
