#!/bin/bash
# Start-up cost of kelrun in executed instructions (callgrind counts are
# repeatable on a noisy machine; wall-clock times are not), beside util-linux
# setpriv doing the same job and a C program that only returns from main.
#
#   bench/startup.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
kelrun=$build/src/kelrun
[ -x "$kelrun" ] || { echo "build $kelrun first" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' > "$scratch/empty.c"
cc -O2 -o "$scratch/empty" "$scratch/empty.c"

# Instructions executed by one run of the command, as callgrind counts them.
instructions() {
    local log
    log=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null) || true
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$log"
}

empty=$(instructions "$scratch/empty")
quiet=$(instructions "$kelrun" --quiet)
print=$(instructions "$kelrun" --print)
dump=$(instructions setpriv --dump)

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
printf '| command | instructions | ratio |\n|---|---:|---:|\n'
printf '| empty C main | %s | 1.00 |\n' "$empty"
printf '| kelrun --quiet | %s | %s x empty main (target <= 1.5) |\n' "$quiet" "$(ratio "$quiet" "$empty")"
printf '| setpriv --dump | %s | 1.00 |\n' "$dump"
printf '| kelrun --print | %s | %s x setpriv --dump (target < 1) |\n' "$print" "$(ratio "$print" "$dump")"

status=0
awk -v a="$quiet" -v b="$empty" 'BEGIN { exit !(a <= 1.5 * b) }' || { echo "kelrun --quiet misses its target" >&2; status=1; }
awk -v a="$print" -v b="$dump" 'BEGIN { exit !(a < b) }' || { echo "kelrun --print misses its target" >&2; status=1; }
exit $status
