# Builds for 32-bit x86 Linux with Debian's i686 cross compiler: a long, a
# size_t and a pointer of 32 bits and, unless the build asks for
# -D_TIME_BITS=64, a time_t of 32 bits, as Debian's i386 port has them. The
# programs run on this x86-64 machine itself, with the 32-bit C and C++
# libraries of libc6-i386 and lib32stdc++6.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(HELOMAT_CROSS_PREFIX i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/DebianCrossCompiler.cmake)
