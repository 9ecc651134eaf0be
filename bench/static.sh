#!/bin/bash
# Size and start-up cost of the static kelrun (cmake -DKELRUN_STATIC=ON)
# beside what it replaces in an entry point:
#
#   bench/static.sh [static-build-dir]     (default: build-static)
#
# The stripped binary's size; the instructions of "kelrun --quiet" beside a
# static musl C program that only returns from main, and of "kelrun --print"
# beside util-linux "setpriv --dump" in the same run, both with
# LANG=C.UTF-8.  Counted as bench/run.sh counts (bench/common.sh).  The
# script prints a Markdown table and exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-static}
kelrun=$(realpath "$build/src/kelrun")
[ -x "$kelrun" ] || { echo "build $kelrun first (cmake -DKELRUN_STATIC=ON)" >&2; exit 1; }
for tool in valgrind setpriv musl-gcc strip; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
export LANG=C.UTF-8
. bench/common.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' > "$scratch/empty.c"
musl-gcc -static -O2 -o "$scratch/empty" "$scratch/empty.c"
strip -o "$scratch/kelrun" "$kelrun"
strip "$scratch/empty"
size_limit=$((200 * 1024))
size=$(stat -c %s "$scratch/kelrun")
empty_size=$(stat -c %s "$scratch/empty")

empty=$(instructions "$scratch/empty")
quiet=$(instructions "$kelrun" --quiet)
print=$(instructions "$kelrun" --print)
dump=$(instructions setpriv --dump)

echo "| static musl build | measured | compared with |"
echo "|---|---:|---|"
printf '| stripped `kelrun` | %s bytes | at most %s bytes (200 KiB) |\n' "$size" "$size_limit"
printf '| stripped empty C `main` | %s bytes | - |\n' "$empty_size"
printf '| empty C `main` | %s instructions | - |\n' "$empty"
printf '| `kelrun --quiet` | %s instructions | %s x empty main (target <= 2) |\n' "$quiet" "$(ratio "$quiet" "$empty")"
printf '| `setpriv --dump` | %s instructions | - |\n' "$dump"
printf '| `kelrun --print` | %s instructions | %s x setpriv --dump (target <= 0.25) |\n' "$print" "$(ratio "$print" "$dump")"

check "stripped size <= 200 KiB" "$size <= $size_limit"
check "kelrun --quiet <= 2 x empty main" "$quiet <= 2 * $empty"
check "kelrun --print <= 0.25 x setpriv --dump" "$print <= 0.25 * $dump"
exit $status
