# Builds for 32-bit ARM Linux (armhf: ARMv7 with the hard-float calling
# convention) with Debian's arm-linux-gnueabihf cross compiler: a long, a
# size_t and a pointer of 32 bits, a plain char without sign, and, unless the
# build asks for -D_TIME_BITS=64, a time_t of 32 bits, as Debian's armhf port
# has them. Test programs run under qemu's user-mode emulator, and the
# programs they start through the kernel's binfmt_misc entry for arm, which
# qemu-user-binfmt registers (scripts/check-cross.sh sees to it); both find
# the target's C and C++ libraries through QEMU_LD_PREFIX.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(HELOMAT_CROSS_PREFIX arm-linux-gnueabihf)
set(HELOMAT_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCrossCompiler.cmake)
