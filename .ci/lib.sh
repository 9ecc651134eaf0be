# What the CI scripts share; sourced by .ci/run, .ci/static-arm64-deb.sh
# and .ci/i386-s390x.sh, from the clone's top directory.
export CI=true
jobs=$(nproc)

# ci_install [--arch ARCH]... PACKAGE...: the foreign architectures and the
# packages a fresh machine lacks; nothing when all are there.
ci_install() {
    local added_arch=false arch package
    local missing=()
    while [[ ${1:-} == --arch ]]; do
        arch=$2
        shift 2
        if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
            dpkg --add-architecture "$arch"
            added_arch=true
        fi
    done
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ] || $added_arch; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# Each lane's compile and test seconds, added up by ci_build and ci_test
# and said by ci_times in one line that .ci/run gathers into its table.
ci_compile_seconds=0
ci_test_seconds=0
ci_build() {
    local began=$SECONDS
    cmake --build "$@" -j"$jobs"
    ci_compile_seconds=$((ci_compile_seconds + SECONDS - began))
}
ci_test() {
    local began=$SECONDS
    ctest --test-dir "$@" --output-on-failure -j"$jobs"
    ci_test_seconds=$((ci_test_seconds + SECONDS - began))
}
ci_times() {
    echo "== times of $1: compile $ci_compile_seconds s, test $ci_test_seconds s"
}

# The options every lane but the clang one builds its tests with: each
# test program one unit (the clang lane compiles them one file at a time,
# as a user's default build does).
ci_test_build=(-DKELRUN_WERROR=ON -DKELRUN_UNITY_TESTS=ON)
# What the lanes whose test programs compile without optimization add: the
# system headers of the tests (GoogleTest's, the C++ library's) parsed once
# for all the test programs, which was a fifth of such a lane's compiling.
# Not in the clang lane, whose check is that each test file compiles with
# the includes it names, nor in the g++ -O3 lane, whose check is what g++'s
# optimizer warns of: g++ 12 optimizes a unit that reads a precompiled
# header differently (at -O3 it warned of bounds in std::string moves that
# it does not see when the same headers are parsed).
ci_precompiled=-DKELRUN_PRECOMPILED_TEST_HEADERS=ON

# ci_cross_suite ARCH TOOLCHAIN DESCRIPTION: GoogleTest from Debian's
# sources, built once for the toolchain (unoptimized: it is only the tests'
# framework), then the static tool and the whole suite for the target, its
# binary checked to be DESCRIPTION ("file" output).  Built without debug
# information, and the test programs without optimization, which halves the
# compiling: what these lanes add is the architecture.  The tool and its
# library are optimized as a user's build is: unoptimized, the static
# binary is over its 200 KiB on s390x.
ci_cross_suite() {
    local arch=$1 toolchain=$PWD/cmake/$2.cmake description=$3
    local gtest=$PWD/build-$arch-gtest began=$SECONDS
    if [ ! -f "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
        cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
            -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX="$gtest/prefix" >/dev/null
        cmake --build "$gtest" -j"$jobs" >/dev/null
        cmake --install "$gtest" >/dev/null
    fi
    ci_compile_seconds=$((ci_compile_seconds + SECONDS - began))
    cmake -S . -B "build-$arch" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKELRUN_STATIC=ON \
        "${ci_test_build[@]}" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS=-O2 -DCMAKE_CXX_FLAGS=-O2 \
        -DKELRUN_UNOPTIMIZED_TESTS=ON "$ci_precompiled" \
        -DGTest_DIR="$gtest/prefix/lib/cmake/GTest" >/dev/null
    ci_build "build-$arch"
    file "build-$arch/src/kelrun" | grep -q "$description, .*statically linked" ||
        { echo "build-$arch/src/kelrun is not a static $arch binary" >&2; return 1; }
    ci_test "build-$arch"
    ci_times "$arch"
}
