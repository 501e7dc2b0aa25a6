# What a Windows build needs besides its toolchain file: GoogleTest built from
# Debian's source package by the same cross compiler, the JSON headers of
# Debian's package without the host's include directory, and wine to run the
# test programs and the built programs.

# printf and its kin as C99 and glibc have them (%zu, say), not the older
# C runtime's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# The printf format attribute means the Microsoft runtime's formats to
# mingw-w64 even then; the format checks are the Linux builds' to make.
add_compile_options(-Wno-format)

# Test programs and programs run under wine, with the wine prefix kept in the
# build directory. Set before any target: targets take the emulator over when
# they are made.
set(HELOMAT_WINE_PREFIX ${PROJECT_BINARY_DIR}/wine)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${HELOMAT_WINE_PREFIX})

# The JSON library is header only; its Debian config would add /usr/include,
# whose C library headers are the host's. A copy of its headers serves.
set(nlohmann_json_DIR ${PROJECT_SOURCE_DIR}/cmake/cross/nlohmann_json)

if(HELOMAT_BUILD_TESTS)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  include(${PROJECT_SOURCE_DIR}/cmake/GoogleTestFromSource.cmake)
  helomat_googletest_from_source(windows)
endif()

# What the system allows on the names of a file that another process has open
# (the calls an index swap could use); docs/windows.md gives wine's answers.
if(HELOMAT_BUILD_TESTS)
  add_executable(rename_probe ${CMAKE_CURRENT_LIST_DIR}/rename_probe.cc)
endif()
