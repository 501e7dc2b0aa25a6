# What every Linux toolchain file here shares, included by each after it has
# set HELOMAT_CROSS_PREFIX to the target's triplet and, for a target that
# this machine cannot run itself, HELOMAT_CROSS_QEMU to qemu's user-mode
# emulator for it: Debian's cross compilers of that triplet, the target's
# headers and libraries under /usr/TRIPLET only, and the emulator for the
# test programs, finding the target's C and C++ libraries there too.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${HELOMAT_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${HELOMAT_CROSS_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${HELOMAT_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(HELOMAT_CROSS_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${HELOMAT_CROSS_QEMU} -L /usr/${HELOMAT_CROSS_PREFIX})
endif()
