# Builds for 64-bit big-endian IBM Z Linux with Debian's s390x cross compiler.
# Test programs run under qemu's user-mode emulator, and the programs they
# start through the kernel's binfmt_misc entry for s390x, which
# qemu-user-binfmt registers (scripts/check-cross.sh sees to it); both find
# the target's C and C++ libraries through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(HELOMAT_CROSS_PREFIX s390x-linux-gnu)
set(HELOMAT_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCrossCompiler.cmake)
