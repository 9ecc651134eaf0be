# Cross-building for s390x (64-bit, big-endian) with Debian's cross compiler
# (crossbuild-essential-s390x):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#
# Programs built for the target run under qemu-user (qemu-user-static),
# called explicitly, as for arm64 (aarch64-linux-gnu.cmake).  The target's
# glibc (for the tests) is found under the cross compiler's root, and musl
# for s390x (musl-dev:s390x) under its own multiarch directories for
# -DKELRUN_STATIC=ON.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KELRUN_QEMU qemu-s390x-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELRUN_QEMU} -L /usr/s390x-linux-gnu)
