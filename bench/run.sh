#!/bin/bash
# Cost of kelrun's hot paths beside util-linux setpriv doing the same job,
# beside the bare programs they end in and beside bench/floor.c, the
# hand-written program that prints the same bytes as "kelrun --print".
#
#   bench/run.sh [build-dir] [wall-clock runs]     (defaults: build, 200)
#
# Instructions are counted with callgrind, which is repeatable on a noisy
# machine; a hand-off is counted across its execve (one dump before the exec,
# one for the new image).  Wall-clock times are compared only within one
# loop of bench/wallclock.py, the two programs run in turn: each row gives
# both medians of its loop and the median of the ratios of each round.
# Medians sampled in loops of their own put an empty main above "kelrun
# --quiet" on a busy machine.
# The floor program is built with the same C library as this build (the
# host's, dynamically linked) and must print the same bytes as kelrun.
# The script prints a Markdown table and exits 1 when a target is missed.
# bench/growth.sh measures how the costs grow with the work;
# bench/static.sh does this for the static build.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-200}
. bench/common.sh
need_builds "$build"
need_tools valgrind setpriv python3 cc
true_bin=/bin/true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' > "$scratch/empty.c"
cc -O2 -o "$scratch/empty.bin" "$scratch/empty.c"
build_floor cc "$scratch/floor.bin"
empty=$(install_as "$scratch/empty" "$scratch/empty.bin")
floor=$(install_as "$scratch/floor" "$scratch/floor.bin")
kelrun=$(install_as "$scratch/build" "$build/src/kelrun")
same_bytes "the floor program and kelrun --print" "$floor" -- "$kelrun" --print

declare -A count
measure() {
    local key=$1
    shift
    count[$key]=$(instructions "$@")
}

measure empty "$empty"
measure true "$true_bin"
measure quiet "$kelrun" --quiet
measure floor "$floor"
measure print "$kelrun" --print
measure dump setpriv --dump
measure handoff "$kelrun" --quiet --drop=cap_net_raw --shell="$true_bin" --
measure setpriv_handoff setpriv --bounding-set=-net_raw "$true_bin"

# in_turn COMMAND... --vs OTHER...: "A / B ms, A/B x" from one loop.
in_turn() {
    local paired
    read -r -a paired < <(python3 bench/wallclock.py "$runs" "$@")
    echo "${paired[0]} / ${paired[1]} ms, ${paired[2]} x"
}
wall_quiet=$(in_turn "$kelrun" --quiet --vs "$empty")
wall_floor=$(in_turn "$floor" --vs setpriv --dump)
wall_print=$(in_turn "$kelrun" --print --vs "$floor")
wall_print_dump=$(in_turn "$kelrun" --print --vs setpriv --dump)
wall_handoff=$(in_turn "$kelrun" --quiet --drop=cap_net_raw --shell="$true_bin" -- \
    --vs setpriv --bounding-set=-net_raw "$true_bin")

above_true() { echo $((${count[$1]} - ${count[true]})); }
per() { ratio "${count[$1]}" "${count[$2]}"; }

echo "| command | instructions | compared with | wall-clock, in turn with |"
echo "|---|---:|---|---|"
row() { printf '| `%s` | %s | %s | %s |\n' "$1" "${count[$2]}" "$3" "$4"; }
row "empty C main" empty "-" "-"
row "/bin/true" true "-" "-"
row "kelrun --quiet" quiet "$(per quiet empty) x empty main (target <= 1.5), $(per quiet dump) x setpriv --dump" \
    "empty main: $wall_quiet"
row "setpriv --dump" dump "-" "-"
row "floor program (bench/floor.c)" floor "$(per floor dump) x setpriv --dump" "setpriv --dump: $wall_floor"
row "kelrun --print" print "$(per print floor) x floor program, $(per print dump) x setpriv --dump (target <= 0.35: $(margin "${count[print]}" "$(awk -v d="${count[dump]}" 'BEGIN { print 0.35 * d }')"))" \
    "floor: $wall_print; setpriv --dump: $wall_print_dump"
row "setpriv --bounding-set=-net_raw /bin/true" setpriv_handoff "$(above_true setpriv_handoff) above /bin/true" "-"
row "kelrun --quiet --drop=cap_net_raw --shell=/bin/true --" handoff \
    "$(above_true handoff) above /bin/true = $(ratio "$(above_true handoff)" "$(above_true setpriv_handoff)") x setpriv's (target <= 0.5)" \
    "setpriv --bounding-set=-net_raw /bin/true: $wall_handoff"

check "kelrun --quiet <= 1.5 x empty main" "${count[quiet]} <= 1.5 * ${count[empty]}"
check "kelrun --print <= 0.35 x setpriv --dump" "${count[print]} <= 0.35 * ${count[dump]}"
check "hand-off above /bin/true <= half of setpriv's" "$(above_true handoff) <= 0.5 * $(above_true setpriv_handoff)"
exit $status
