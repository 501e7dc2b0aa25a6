# Builds for 64-bit big-endian IBM Z Linux with Debian's s390x cross compiler.
# Test programs run under qemu's user-mode emulator, and the programs they
# start through the kernel's binfmt_misc entry for s390x, which
# qemu-user-binfmt registers (scripts/check-cross.sh sees to it); both find
# the target's C and C++ libraries through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(HELOMAT_CROSS_PREFIX s390x-linux-gnu)
set(CMAKE_C_COMPILER ${HELOMAT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${HELOMAT_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${HELOMAT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR qemu-s390x -L /usr/${HELOMAT_CROSS_PREFIX})
