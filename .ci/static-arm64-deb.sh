#!/bin/bash
# CI for the ways kelrun ships:
#   1. the static musl binary (-DKELRUN_STATIC=ON) on amd64, as a user
#      builds it, with the binary checks.  The whole suite against the
#      static build runs for i386 natively (.ci/i386-s390x.sh), empty-root
#      tests included, and for arm64 and s390x under qemu: an amd64 run of
#      it as well was the one lane that repeated another;
#   2. the static binary cross-built for arm64 with Debian's cross compiler
#      and the suite run under qemu-user, called explicitly (no binfmt
#      handler is registered);
#   3. the Debian package, built from a clean clone, checked by lintian,
#      installed with dpkg -i and run.  Its build runs the default
#      configuration's suite unless nocheck is set; .ci/run has just run
#      that suite, so it is set here to keep CI within its time.
# Runs as root, as .ci/run does; installs what a fresh machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
export CI=true
start=$SECONDS
jobs=$(nproc)

# Packages: musl for both architectures, the arm64 cross compiler, qemu,
# GoogleTest's sources (built for arm64 below) and the packaging tools.
added_arch=false
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    dpkg --add-architecture arm64
    added_arch=true
fi
needed=(cmake g++ make musl-tools musl-dev musl-dev:arm64 crossbuild-essential-arm64 qemu-user-static
        googletest libgtest-dev libgmock-dev debhelper lintian dpkg-dev groff-base man-db mandoc
        bsdextrautils git file)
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

# 1. The static binary on amd64, as README.md builds it, and its checks.
cmake -S . -B build-static -DKELRUN_STATIC=ON -DKELRUN_WERROR=ON -DBUILD_TESTING=OFF
cmake --build build-static -j"$jobs" --target kelrun
bash tests/static/check_runtime.sh nm readelf build-static/src/kelrun
build-static/src/kelrun --print

# 2. arm64: GoogleTest from its Debian sources for the target, then the
# static tool and the suite, run under qemu-aarch64-static.  Built without
# optimization or debug information, which halves the compiling: what this
# lane adds is the architecture, and the optimized build is tested on amd64.
toolchain=$PWD/cmake/aarch64-linux-gnu.cmake
cmake -S /usr/src/googletest -B build-arm64-gtest -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/build-arm64-gtest/prefix"
cmake --build build-arm64-gtest -j"$jobs"
cmake --install build-arm64-gtest >/dev/null
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELRUN_STATIC=ON -DKELRUN_WERROR=ON \
    -DCMAKE_BUILD_TYPE=None \
    -DGTest_DIR="$PWD/build-arm64-gtest/prefix/lib/cmake/GTest"
cmake --build build-arm64 -j"$jobs"
file build-arm64/src/kelrun | grep -q 'ARM aarch64, .*statically linked' ||
    { echo "build-arm64/src/kelrun is not a static arm64 binary" >&2; exit 1; }
ctest --test-dir build-arm64 --output-on-failure -j"$jobs"

# 3. The Debian package from a clean clone of what is committed.
work=$(mktemp -d)
chmod 755 "$work"  # the package's tests run the built binary as nobody too
cleanup() {
    dpkg-query -W kelrun >/dev/null 2>&1 && dpkg --purge kelrun >/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
git clone --quiet . "$work/kelrun"
(cd "$work/kelrun" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -b)
lintian --fail-on error,warning --display-info "$work"/kelrun_*.changes
dpkg -i "$work"/kelrun_*_"$(dpkg --print-architecture)".deb
/usr/bin/kelrun --print
/usr/bin/kelrun --help >/dev/null
man -w kelrun
licence=$(/usr/bin/kelrun --license | sed -n '2s/.* installed as \(.*\)\.$/\1/p')
[ -f "$licence" ] || { echo "--license names '$licence', which is not installed" >&2; exit 1; }
echo "static, arm64 and package CI took $((SECONDS - start)) seconds"
