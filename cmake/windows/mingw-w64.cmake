# Cross-builds the Windows programs with Debian's mingw-w64 (the posix thread
# model, so that std::thread and std::mutex work) as static executables: the
# C and C++ runtimes and winpthreads are linked in, so no DLL has to be
# shipped beside a program.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(HELOMAT_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${HELOMAT_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${HELOMAT_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${HELOMAT_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${HELOMAT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs and the built programs run under wine, through a script that
# keeps the wine prefix inside the build directory.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
