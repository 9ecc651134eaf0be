#!/bin/bash
# CI for the ways kelrun ships, one lane each (all three unless named):
#   static   the static musl binary (-DKELRUN_STATIC=ON) on amd64, as a
#            user builds it, with the binary checks.  The whole suite
#            against the static build runs for i386 natively
#            (.ci/i386-s390x.sh), empty-root tests included, and for arm64
#            and s390x under qemu: an amd64 run of it as well was the one
#            lane that repeated another;
#   arm64    the static binary cross-built for arm64 with Debian's cross
#            compiler and the suite run under qemu-user, called explicitly
#            (no binfmt handler is registered);
#   package  the Debian package, built from a clean clone, checked by
#            lintian, installed with dpkg into a root of its own and run
#            from there: a kelrun the machine's owner installed stays as it
#            is.  Its build runs the default configuration's suite unless
#            nocheck is set; .ci/run runs that suite, so it is set here to
#            keep CI within its time.
#
#   .ci/static-arm64-deb.sh [--install-only | static | arm64 | package]...
# Runs as root, as .ci/run does; installs what a fresh machine lacks.
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

# musl for both architectures, the arm64 cross compiler, qemu, GoogleTest's
# sources (built for arm64) and the packaging tools.
ci_install --arch arm64 \
    cmake g++ make musl-tools musl-dev musl-dev:arm64 crossbuild-essential-arm64 qemu-user-static \
    googletest libgtest-dev libgmock-dev debhelper lintian dpkg-dev groff-base man-db mandoc \
    bsdextrautils git file python3
# --install-only: the packages alone, so that the lanes can then run side
# by side without waiting for the package manager's lock.
[[ ${1:-} != --install-only ]] || exit 0

static() {
    cmake -S . -B build-static -DKELRUN_STATIC=ON -DKELRUN_WERROR=ON -DBUILD_TESTING=OFF
    ci_build build-static --target kelrun
    bash tests/static/check_runtime.sh nm readelf build-static/src/kelrun
    build-static/src/kelrun --print
    ci_times static
}

arm64() {
    ci_cross_suite arm64 aarch64-linux-gnu "ELF 64-bit LSB executable, ARM aarch64"
}

# The package from a clean clone of what is committed, installed into an
# empty root: dpkg keeps that root's own database, so the machine's (and
# any kelrun installed there) is never touched.  The binary, a glibc one,
# runs from there on the machine's libraries.
package() {
    local root began
    work=$(mktemp -d)
    chmod 755 "$work"  # the package's tests run the built binary as nobody too
    trap 'rm -rf "$work"' EXIT
    git clone --quiet . "$work/kelrun"
    began=$SECONDS
    (cd "$work/kelrun" && DEB_BUILD_OPTIONS="parallel=$jobs nocheck" dpkg-buildpackage -us -uc -b)
    ci_compile_seconds=$((SECONDS - began))
    began=$SECONDS
    lintian --fail-on error,warning --display-info "$work"/kelrun_*.changes
    root=$work/root
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
    # The root holds no C library package for the dependency to find; the
    # machine's runs the binary.
    dpkg --root="$root" --force-depends -i "$work"/kelrun_*_"$(dpkg --print-architecture)".deb
    dpkg --root="$root" -s kelrun | grep -qx 'Status: install ok installed' ||
        { echo "kelrun is not installed in $root" >&2; return 1; }
    "$root/usr/bin/kelrun" --print
    "$root/usr/bin/kelrun" --help >/dev/null
    man -M "$root/usr/share/man" -w kelrun
    licence=$("$root/usr/bin/kelrun" --license | sed -n '2s/.* installed as \(.*\)\.$/\1/p')
    # The copy beside the binary, wherever the package was unpacked.
    [ "$licence" = "$root/usr/share/doc/kelrun/copyright" ] && [ -f "$licence" ] ||
        { echo "--license names '$licence', not the package's copy" >&2; return 1; }
    ci_test_seconds=$((SECONDS - began))
    ci_times package
}

lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(static arm64 package)
for lane in "${lanes[@]}"; do
    case $lane in
        static | arm64 | package) "$lane" ;;
        *) echo "unknown lane: $lane" >&2; exit 2 ;;
    esac
done
