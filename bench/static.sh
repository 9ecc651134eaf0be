#!/bin/bash
# Size and start-up cost of the static kelrun (cmake -DKELRUN_STATIC=ON)
# beside what it replaces in an entry point:
#
#   bench/static.sh [static-build-dir]     (default: build-static)
#
# The stripped binary's size; the instructions of "kelrun --quiet" beside a
# static musl C program that only returns from main, and of "kelrun --print"
# beside bench/floor.c (the hand-written program that prints the same bytes,
# built static against musl as the tool is) and util-linux "setpriv --dump",
# all in the same run, with LANG=C.UTF-8.  Counted as bench/run.sh counts
# (bench/common.sh).  The script prints a Markdown table and exits 1 when a
# target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-static}
[ -x "$build/src/kelrun" ] || { echo "build $build/src/kelrun first (cmake -DKELRUN_STATIC=ON)" >&2; exit 1; }
. bench/common.sh
need_tools valgrind setpriv musl-gcc strip
export LANG=C.UTF-8

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' > "$scratch/empty.c"
musl-gcc -static -O2 -o "$scratch/empty.bin" "$scratch/empty.c"
# musl brings no kernel headers; the build links the ones it uses.
build_floor musl-gcc "$scratch/floor.bin" -static -isystem "$build/musl-kernel-headers"
strip "$scratch/empty.bin" "$scratch/floor.bin"
strip -o "$scratch/kelrun.stripped" "$build/src/kelrun"
strip_counted "$build/src/kelrun" "$scratch/kelrun.bin"
empty=$(install_as "$scratch/empty" "$scratch/empty.bin")
floor=$(install_as "$scratch/floor" "$scratch/floor.bin")
kelrun=$(install_as "$scratch/build" "$scratch/kelrun.bin")
same_bytes "the floor program and kelrun --print" "$floor" -- "$kelrun" --print
size_limit=$((200 * 1024))
size=$(stat -c %s "$scratch/kelrun.stripped")
empty_size=$(stat -c %s "$empty")

empty_count=$(instructions "$empty")
floor_count=$(instructions "$floor")
quiet=$(instructions "$kelrun" --quiet)
print=$(instructions "$kelrun" --print)
dump=$(instructions setpriv --dump)

echo "| static musl build | measured | compared with |"
echo "|---|---:|---|"
printf '| stripped `kelrun` | %s bytes | at most %s bytes (200 KiB) |\n' "$size" "$size_limit"
printf '| stripped empty C `main` | %s bytes | - |\n' "$empty_size"
printf '| empty C `main` | %s instructions | - |\n' "$empty_count"
printf '| `kelrun --quiet` | %s instructions | %s x empty main (target <= 1.2), %s x setpriv --dump |\n' \
    "$quiet" "$(ratio "$quiet" "$empty_count")" "$(ratio "$quiet" "$dump")"
printf '| `setpriv --dump` | %s instructions | - |\n' "$dump"
printf '| floor program (bench/floor.c) | %s instructions | %s x setpriv --dump |\n' \
    "$floor_count" "$(ratio "$floor_count" "$dump")"
printf '| `kelrun --print` | %s instructions | %s x floor program (target <= 1.3), %s x setpriv --dump (target <= 0.08) |\n' \
    "$print" "$(ratio "$print" "$floor_count")" "$(ratio "$print" "$dump")"

check "stripped size <= 200 KiB" "$size <= $size_limit"
check "kelrun --quiet <= 1.2 x empty main" "$quiet <= 1.2 * $empty_count"
check "kelrun --print <= 1.3 x floor program" "$print <= 1.3 * $floor_count"
check "kelrun --print <= 0.08 x setpriv --dump" "$print <= 0.08 * $dump"
exit $status
