#!/bin/bash
# CI for the architectures beyond amd64 and arm64 (.ci/static-arm64-deb.sh),
# one lane each (both unless named):
#   i386   the static musl binary and the whole suite built with Debian's
#          i686 cross compiler and run natively (the amd64 kernel runs
#          32-bit programs through its compat layer): every test runs;
#   s390x  64-bit and big-endian, the static musl binary and the suite
#          cross-built and run under qemu-user, called explicitly, as arm64
#          is.
#
#   .ci/i386-s390x.sh [--install-only | i386 | s390x]...
# Runs as root, as .ci/run does; installs what a fresh machine lacks (never
# gcc-multilib: it would remove the cross compilers of the other lanes).
set -euo pipefail
cd "$(dirname "$0")/.."
source .ci/lib.sh

ci_install --arch i386 --arch s390x \
    cmake make g++-i686-linux-gnu musl-dev:i386 crossbuild-essential-s390x musl-dev:s390x \
    qemu-user-static googletest file python3
# --install-only: the packages alone, so that the lanes can then run side
# by side without waiting for the package manager's lock.
[[ ${1:-} != --install-only ]] || exit 0

lanes=("$@")
[ ${#lanes[@]} -gt 0 ] || lanes=(i386 s390x)
for lane in "${lanes[@]}"; do
    case $lane in
        i386) ci_cross_suite i386 i686-linux-gnu "ELF 32-bit LSB executable, Intel 80386" ;;
        s390x) ci_cross_suite s390x s390x-linux-gnu "ELF 64-bit MSB executable, IBM S/390" ;;
        *) echo "unknown lane: $lane" >&2; exit 2 ;;
    esac
done
