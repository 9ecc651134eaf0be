# Cross-building for 32-bit ARM (armhf) with Debian's cross compiler
# (crossbuild-essential-armhf), a glibc build, dynamically linked:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Programs built for the target run under qemu-user (qemu-user-static),
# called explicitly; -L gives it the target's dynamic loader and libraries.
# Its malloc aligns blocks to 8 bytes, less than amd64's 16: the build that
# shows an allocation aligned more strictly than the C library guarantees,
# under -fsanitize=undefined.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(KELRUN_QEMU qemu-arm-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${KELRUN_QEMU} -L /usr/arm-linux-gnueabihf)
