# Cross-building for 32-bit ARM (armhf) with Debian's cross compiler
# (crossbuild-essential-armhf), a glibc build, dynamically linked:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake
#
# Programs built for the target run under qemu-user (qemu-user-static).
# Its malloc aligns blocks to 8 bytes, less than amd64's 16: the build that
# shows an allocation aligned more strictly than the C library guarantees,
# under -fsanitize=undefined.
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(kelrun_target_triple arm-linux-gnueabihf)
set(kelrun_target_qemu qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
