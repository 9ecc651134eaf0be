# Cross-building for arm64 with Debian's cross compiler
# (crossbuild-essential-arm64):
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
#
# Programs built for the target run under qemu-user (qemu-user-static).
# musl for arm64 (musl-dev:arm64) is found under its own multiarch
# directories for -DKELRUN_STATIC=ON.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(kelrun_target_triple aarch64-linux-gnu)
set(kelrun_target_qemu qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/cross-toolchain.cmake)
