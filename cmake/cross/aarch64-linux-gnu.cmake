# Builds for 64-bit ARM Linux (arm64) with Debian's aarch64 cross compiler: a
# little-endian 64-bit system like x86-64, but with a plain char without sign.
# Test programs run under qemu's user-mode emulator, and the programs they
# start through the kernel's binfmt_misc entry for aarch64, which
# qemu-user-binfmt registers (scripts/check-cross.sh sees to it); both find
# the target's C and C++ libraries through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(HELOMAT_CROSS_PREFIX aarch64-linux-gnu)
set(HELOMAT_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCrossCompiler.cmake)
