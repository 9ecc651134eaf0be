# Cross-building for s390x (64-bit, big-endian) with Debian's cross compiler
# (crossbuild-essential-s390x):
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake
#
# Programs built for the target run under qemu-user (qemu-user-static), as
# for arm64.  musl for s390x (musl-dev:s390x) is found under its own
# multiarch directories for -DKELRUN_STATIC=ON.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(kelrun_target_triple s390x-linux-gnu)
set(kelrun_target_qemu qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
