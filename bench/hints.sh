#!/bin/bash
# What the hint after an unknown argument costs as its input grows, for the
# dynamic (glibc) build and the static (musl) build: a word that names no
# program (so PATH is searched for it) of up to 131,000 bytes, with a PATH of as
# many empty entries (each one the working directory), and a run of 100,000
# unknown arguments (the first ends it).
#
#   bench/hints.sh [build-dir] [static-build-dir] [wall-clock runs] [sizes]
#                   (defaults: build, build-static, 20, "1024 16384 131000")
#
# Instructions are callgrind totals; wall-clock medians come from
# bench/wallclock.py.  The per-unit cost of each step is the growth of the
# count divided by the growth of the input (word and PATH bytes); a step
# that costs more per byte than the step before it (by more than a quarter)
# is worse than linear, and the script then exits 1.  Prints a Markdown
# table.
set -euo pipefail
cd "$(dirname "$0")/.."
dynamic_build=${1:-build}
static_build=${2:-build-static}
runs=${3:-20}
. bench/common.sh
need_builds "$dynamic_build" "$static_build"
need_tools valgrind python3

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
declare -A kelrun
kelrun[dynamic]=$(install_as "$scratch/dynamic" "$dynamic_build/src/kelrun")
kelrun[static]=$(install_as "$scratch/static_" "$static_build/src/kelrun")
builds="dynamic static"
# The empty entries search this directory, which holds nothing.
mkdir "$scratch/empty"
cd "$scratch/empty"

repeat() { head -c "$1" /dev/zero | tr '\0' "$2"; }
wallclock() { python3 "$OLDPWD/bench/wallclock.py" "$@"; }
per_unit() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.2f", (b - a) / n }'; }

# A word of N bytes and a PATH of N empty entries: at the largest, each
# string near the 128 KiB the kernel takes for one ("PATH=" included).
sizes=${4:-1024 16384 131000}
declare -A count wall unit
for n in $sizes; do
    word=$(repeat "$n" a)
    path=$(repeat "$n" :)
    for b in $builds; do
        count[$b,$n]=$(instructions env -i PATH="$path" "${kelrun[$b]}" "$word")
        wall[$b,$n]=$(wallclock "$runs" env -i PATH="$path" "${kelrun[$b]}" "$word")
    done
done
mapfile -t unknown < <(seq -f 'bogus%.0f' 1 100000)
for b in $builds; do
    count[$b,arguments]=$(instructions "${kelrun[$b]}" "${unknown[@]}")
    wall[$b,arguments]=$(wallclock "$runs" "${kelrun[$b]}" "${unknown[@]}")
    previous="" last=""
    for n in $sizes; do
        if [ -n "$last" ]; then
            cost=$(per_unit "${count[$b,$last]}" "${count[$b,$n]}" $((2 * (n - last))))
            unit[$b,$n]=$cost
            check "$b: $last costs more than $n" "${count[$b,$last]} <= ${count[$b,$n]}"
            [ -n "$previous" ] && check \
                "$b: $last -> $n bytes costs $cost per byte, more than 1.25 x $previous" \
                "$cost <= 1.25 * $previous || $cost <= 1"
            previous=$cost
        fi
        last=$n
    done
done

echo "| unknown argument | build | instructions | wall-clock median | per byte of word and PATH, last step |"
echo "|---|---|---:|---:|---:|"
for n in $sizes; do
    for b in $builds; do
        printf '| word of %s bytes, PATH of %s empty entries | %s | %s | %s ms | %s |\n' "$n" "$n" \
            "$b" "${count[$b,$n]}" "${wall[$b,$n]}" "${unit[$b,$n]:-}"
    done
done
for b in $builds; do
    printf '| 100,000 unknown arguments | %s | %s | %s ms | |\n' "$b" "${count[$b,arguments]}" \
        "${wall[$b,arguments]}"
done
exit $status
