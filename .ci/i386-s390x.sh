#!/bin/bash
# CI for the architectures beyond amd64 and arm64 (.ci/static-arm64-deb.sh):
#   1. i386, the static musl binary and the whole suite built with Debian's
#      i686 cross compiler and run natively (the amd64 kernel runs 32-bit
#      programs through its compat layer): every test runs;
#   2. s390x, 64-bit and big-endian, the static musl binary and the suite
#      cross-built and run under qemu-user, called explicitly, as arm64 is.
# GoogleTest is built for each target from its Debian sources.  The suite
# is built without optimization or debug information, which halves the
# compiling: what these lanes add is the architecture, and the optimized
# build is tested on amd64.  Runs as
# root, as .ci/run does; installs what a fresh machine lacks (never
# gcc-multilib: it would remove the cross compilers of the other lanes).
set -euo pipefail
cd "$(dirname "$0")/.."
export CI=true
start=$SECONDS
jobs=$(nproc)

added_arch=false
for arch in i386 s390x; do
    if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
        dpkg --add-architecture "$arch"
        added_arch=true
    fi
done
needed=(cmake make g++-i686-linux-gnu musl-dev:i386 crossbuild-essential-s390x musl-dev:s390x
        qemu-user-static googletest file)
missing=()
for package in "${needed[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ] || $added_arch; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
# --install-only: the packages alone, so that two of these scripts can then
# run side by side without both waiting for the package manager's lock.
[[ ${1:-} != --install-only ]] || exit 0

# ARCH TOOLCHAIN DESCRIPTION: GoogleTest, then the static tool and the
# suite for the target.
lane() {
    local arch=$1 toolchain=$PWD/cmake/$2.cmake description=$3 lane_start=$SECONDS
    cmake -S /usr/src/googletest -B "build-$arch-gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/build-$arch-gtest/prefix" >/dev/null
    cmake --build "build-$arch-gtest" -j"$jobs" >/dev/null
    cmake --install "build-$arch-gtest" >/dev/null
    cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELRUN_STATIC=ON -DKELRUN_WERROR=ON \
        -DCMAKE_BUILD_TYPE=None \
        -DGTest_DIR="$PWD/build-$arch-gtest/prefix/lib/cmake/GTest" >/dev/null
    cmake --build "build-$arch" -j"$jobs"
    file "build-$arch/src/kelrun" | grep -q "$description, .*statically linked" ||
        { echo "build-$arch/src/kelrun is not a static $arch binary" >&2; return 1; }
    ctest --test-dir "build-$arch" --output-on-failure -j"$jobs"
    echo "== $arch: passed in $((SECONDS - lane_start)) s"
}

lane i386 i686-linux-gnu "ELF 32-bit LSB executable, Intel 80386"
lane s390x s390x-linux-gnu "ELF 64-bit MSB executable, IBM S/390"
echo "i386 and s390x CI took $((SECONDS - start)) seconds"
