# project_test(NAME SOURCES... [POSIX_SOURCES...] [POSIX_ONLY "PATTERN|REASON"...]
#              LIBS lib... [PROPERTIES...])
# One GoogleTest program, registered with CTest test by test. Tests find the
# built programs through $HELOMAT_BIN_DIR and the source tree through the
# HELOMAT_SOURCE_DIR definition. (gtest_discover_tests splits a property value
# at semicolons, so ENVIRONMENT carries one setting only.)
#
# A test that needs what only POSIX systems have (fork, signals, OFD locks
# against classic ones, /dev and /proc) is named by a GoogleTest PATTERN in
# POSIX_ONLY with the REASON; a Windows build leaves it out and registers in
# its place one test labelled posix_only that reports itself skipped with the
# reason. POSIX_SOURCES are built only where they can be: sources made of such
# tests alone.
function(project_test name)
  if(NOT HELOMAT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(PT "" "" "SOURCES;POSIX_SOURCES;POSIX_ONLY;LIBS;PROPERTIES" ${ARGN})
  set(sources ${PT_SOURCES})
  if(NOT WIN32)
    list(APPEND sources ${PT_POSIX_SOURCES})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${PT_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE HELOMAT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  set(filter "")
  if(WIN32)
    set(excluded "")
    foreach(entry IN LISTS PT_POSIX_ONLY)
      string(FIND "${entry}" "|" bar)
      string(SUBSTRING "${entry}" 0 ${bar} pattern)
      math(EXPR reason_at "${bar} + 1")
      string(SUBSTRING "${entry}" ${reason_at} -1 reason)
      list(APPEND excluded ${pattern})
      posix_only_test("${name}: ${pattern}" "${reason}")
    endforeach()
    if(excluded)
      list(JOIN excluded ":" patterns)
      set(filter TEST_FILTER "-${patterns}")
    endif()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    ${filter}
    PROPERTIES
      ENVIRONMENT "HELOMAT_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
      ${PT_PROPERTIES})
endfunction()

# posix_only_test(WHAT REASON): in a Windows build, one test labelled
# posix_only that reports WHAT skipped with its REASON; for a test, or a whole
# test program, that the build leaves out there.
function(posix_only_test what reason)
  if(NOT WIN32 OR NOT HELOMAT_BUILD_TESTS)
    return()
  endif()
  set(skipped "${what} (POSIX only)")
  add_test(NAME "${skipped}" COMMAND ${CMAKE_COMMAND} -E echo "skipped on Windows: ${reason}")
  set_tests_properties("${skipped}" PROPERTIES
    LABELS posix_only SKIP_REGULAR_EXPRESSION "skipped on Windows")
endfunction()

include(GoogleTest)
