# project_test(NAME SOURCES... LIBS lib...)
# One GoogleTest program, registered with CTest test by test. Tests find the
# built programs through $HELOMAT_BIN_DIR and the source tree through the
# HELOMAT_SOURCE_DIR definition. (gtest_discover_tests splits a property value
# at semicolons, so ENVIRONMENT carries one setting only.)
function(project_test name)
  if(NOT HELOMAT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(PT "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${PT_SOURCES})
  target_link_libraries(${name} PRIVATE ${PT_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE HELOMAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 30
    PROPERTIES
      ENVIRONMENT "HELOMAT_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
      ${PT_PROPERTIES})
endfunction()

include(GoogleTest)
