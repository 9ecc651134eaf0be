#!/bin/bash
# Cost of kelrun's hot paths beside util-linux setpriv doing the same job and
# beside the bare programs they end in.
#
#   bench/run.sh [build-dir] [wall-clock runs]     (defaults: build, 200)
#
# Instructions are counted with callgrind, which is repeatable on a noisy
# machine; a hand-off is counted across its execve (one dump before the exec,
# one for the new image).  Wall-clock medians come from bench/wallclock.py.
# The script prints a Markdown table and exits 1 when a target is missed.
# bench/growth.sh measures how the costs grow with the work.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-200}
kelrun=$(realpath "$build/src/kelrun")
[ -x "$kelrun" ] || { echo "build $kelrun first" >&2; exit 1; }
for tool in valgrind setpriv python3 cc; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
true_bin=/bin/true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' > "$scratch/empty.c"
cc -O2 -o "$scratch/empty" "$scratch/empty.c"

# instructions COMMAND...: callgrind's count across every image it execs.
. bench/common.sh

wallclock() { python3 bench/wallclock.py "$runs" "$@"; }

declare -A count wall
measure() {
    local key=$1
    shift
    count[$key]=$(instructions "$@")
    wall[$key]=$(wallclock "$@")
}

measure empty "$scratch/empty"
measure true "$true_bin"
measure quiet "$kelrun" --quiet
measure print "$kelrun" --print
measure dump setpriv --dump
measure handoff "$kelrun" --quiet --drop=cap_net_raw --shell="$true_bin" --
measure setpriv_handoff setpriv --bounding-set=-net_raw "$true_bin"

above_true() { echo $((${count[$1]} - ${count[true]})); }

echo "| command | instructions | wall-clock median | compared with |"
echo "|---|---:|---:|---|"
row() { printf '| `%s` | %s | %s ms | %s |\n' "$1" "${count[$2]}" "${wall[$2]}" "$3"; }
row "empty C main" empty "-"
row "/bin/true" true "-"
row "kelrun --quiet" quiet "$(ratio "${count[quiet]}" "${count[empty]}") x empty main (target <= 1.5)"
row "setpriv --dump" dump "-"
row "kelrun --print" print "$(ratio "${count[print]}" "${count[dump]}") x setpriv --dump (target <= 0.4)"
row "setpriv --bounding-set=-net_raw /bin/true" setpriv_handoff "$(above_true setpriv_handoff) above /bin/true"
row "kelrun --quiet --drop=cap_net_raw --shell=/bin/true --" handoff \
    "$(above_true handoff) above /bin/true = $(ratio "$(above_true handoff)" "$(above_true setpriv_handoff)") x setpriv's (target <= 0.5)"

check "kelrun --quiet <= 1.5 x empty main" "${count[quiet]} <= 1.5 * ${count[empty]}"
check "kelrun --print <= 0.4 x setpriv --dump" "${count[print]} <= 0.4 * ${count[dump]}"
check "hand-off above /bin/true <= half of setpriv's" "$(above_true handoff) <= 0.5 * $(above_true setpriv_handoff)"
exit $status
