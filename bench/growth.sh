#!/bin/bash
# How kelrun's cost grows with its work, for the dynamic (glibc) build and
# the static (musl) build side by side, beside util-linux setpriv where it
# does the same job and beside bench/floor.c (the hand-written program that
# prints the same bytes as "--print", built with each build's C library):
# "--print" in 0 to 65,536 supplementary groups, named in a generated group
# database or not named at all, "--groups=" with up to 20,000 ids,
# "--caps=" texts of up to 100 KB and up to 10,000 commands in one run.
#
#   bench/growth.sh [build-dir] [static-build-dir] [wall-clock runs]
#                                       (defaults: build, build-static, 50)
#
# Instructions are callgrind totals of the measured program alone (a run
# that needs groups starts in bench/with_groups.c, whose own count is taken
# off).  Wall-clock times are only compared in one loop: kelrun and its
# peer run in turn (bench/wallclock.py --vs), and the table gives both
# medians of that loop and the median of the ratios of each round.  In
# groups both run in the helper, whose time is in both and taken off
# neither (two medians sampled apart do not subtract: the difference was
# negative for the short runs), so the ratio is below 1 exactly when
# kelrun's own time is below setpriv's.
# The per-unit cost of each step is the growth of the count divided by the
# growth of the work; a step that costs more per unit than the step before
# it (by more than a quarter) is worse than linear, and a report in fewer
# groups must never cost more than one in more.  Prints Markdown tables;
# exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
dynamic_build=${1:-build}
static_build=${2:-build-static}
runs=${3:-50}
. bench/common.sh
need_builds "$dynamic_build" "$static_build"
need_tools valgrind setpriv python3 cc musl-gcc
[ "$(id -u)" = 0 ] || { echo "needs root (groups and a private mount namespace)" >&2; exit 1; }
export LANG=C.UTF-8
true_bin=/bin/true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -o "$scratch/with_groups" bench/with_groups.c
helper="$scratch/with_groups"
build_floor cc "$scratch/floor.dynamic"
build_floor musl-gcc "$scratch/floor.static" -static -isystem "$static_build/musl-kernel-headers"
declare -A kelrun floor
kelrun[dynamic]=$(install_as "$scratch/dynamic" "$dynamic_build/src/kelrun")
kelrun[static]=$(install_as "$scratch/static_" "$static_build/src/kelrun")
floor[dynamic]=$(install_as "$scratch/floor_d" "$scratch/floor.dynamic")
floor[static]=$(install_as "$scratch/floor_s" "$scratch/floor.static")
builds="dynamic static"
first_gid=100000

wallclock() { python3 bench/wallclock.py "$@"; }
per_unit() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.0f", (b - a) / n }'; }

# The system's groups, then N generated ones from FIRST_GID upwards when
# they are to be named; the system's groups alone when they are not.
group_file() {
    local n=$1 kind=$2 file="$scratch/group.$1.$2"
    cp /etc/group "$file"
    [ "$kind" = named ] && awk -v n="$n" -v g=$first_gid \
        'BEGIN { for (i = 0; i < n; i++) printf "bench%d:x:%d:\n", i, g + i }' >> "$file"
    echo "$file"
}

# Per-unit costs of one series: sizes and counts in order; every step must
# cost at most 1.25 times per unit what the one before it cost, and no
# count may exceed the one after it.
declare -A unit
linear() {
    local name=$1 unit_name=$2
    shift 2
    local -a sizes counts
    while [ $# -gt 0 ]; do sizes+=("$1"); counts+=("$2"); shift 2; done
    local previous=""
    for ((i = 1; i < ${#sizes[@]}; i++)); do
        local step=$((sizes[i] - sizes[i - 1]))
        local cost
        cost=$(per_unit "${counts[i - 1]}" "${counts[i]}" "$step")
        unit[$name,${sizes[i]}]=$cost
        check "$name: ${sizes[i - 1]} costs more than ${sizes[i]}" "${counts[i - 1]} <= ${counts[i]}"
        if [ -n "$previous" ]; then
            check "$name: ${sizes[i - 1]} -> ${sizes[i]} costs $cost per $unit_name, more than 1.25 x $previous" \
                "$cost <= 1.25 * $previous"
        fi
        previous=$cost
    done
}

# --print in N groups, named or not: both builds, their floor programs and
# setpriv --dump, the helper taken off.
declare -A count wall ratio_wall
true_count=$(instructions "$true_bin")
in_groups() { "$helper" "$file" "$n" $first_gid "$@"; }
print_row() {
    local n=$1 kind=$2 r=$runs
    [ "$n" -ge 65536 ] && r=$((runs < 10 ? runs : 10))
    file=$(group_file "$n" "$kind")
    local base key=$kind,$n
    base=$(instructions "$helper" "$file" "$n" $first_gid "$true_bin")
    count[setpriv,$key]=$(($(instructions "$helper" "$file" "$n" $first_gid setpriv --dump) - base + true_count))
    for b in $builds; do
        same_bytes "the $b floor program and kelrun --print in $n $kind groups" \
            in_groups "${floor[$b]}" -- in_groups "${kelrun[$b]}" --print
        count[$b,$key]=$(($(instructions "$helper" "$file" "$n" $first_gid "${kelrun[$b]}" --print) - base + true_count))
        count[floor_$b,$key]=$(($(instructions "$helper" "$file" "$n" $first_gid "${floor[$b]}") - base + true_count))
        local paired
        read -r -a paired < <(wallclock "$r" "$helper" "$file" "$n" $first_gid "${kelrun[$b]}" --print \
            --vs "$helper" "$file" "$n" $first_gid setpriv --dump)
        wall[$b,$key]="${paired[0]} / ${paired[1]} ms"
        ratio_wall[$b,$key]=${paired[2]}
    done
}
for n in 0 10 100 1000 65536; do print_row $n named; done
for n in 10 1000 65536; do print_row $n unnamed; done
for b in $builds; do
    linear "$b --print, named groups" group \
        10 "${count[$b,named,10]}" 100 "${count[$b,named,100]}" \
        1000 "${count[$b,named,1000]}" 65536 "${count[$b,named,65536]}"
    linear "$b --print, unnamed groups" group \
        10 "${count[$b,unnamed,10]}" 1000 "${count[$b,unnamed,1000]}" 65536 "${count[$b,unnamed,65536]}"
done

# The other series, both builds: --groups= with N numeric ids, both ending
# in /bin/true; --caps= with a text of N bytes (one clause again and
# again); N commands in one run (--current again and again).
declare -A setpriv_groups_count
for n in 10 1000 20000; do
    list=$(seq -s, 1 $n)
    setpriv_groups_count[$n]=$(instructions setpriv --groups="$list" "$true_bin")
    for b in $builds; do
        count[$b,groups,$n]=$(instructions "${kelrun[$b]}" --groups="$list" --shell="$true_bin" --)
        read -r -a paired < <(wallclock "$runs" "${kelrun[$b]}" --groups="$list" --shell="$true_bin" -- \
            --vs setpriv --groups="$list" "$true_bin")
        wall[$b,groups,$n]="${paired[0]} / ${paired[1]} ms"
        ratio_wall[$b,groups,$n]=${paired[2]}
    done
done
clause="cap_chown,cap_kill=ep "
for n in 1000 10000 100000; do
    text=$(awk -v n=$n -v c="$clause" 'BEGIN { while (length(t) + length(c) <= n) t = t c; \
        while (length(t) < n) t = t " "; printf "%s", t }')
    for b in $builds; do
        count[$b,caps,$n]=$(instructions "${kelrun[$b]}" --caps="$text")
        wall[$b,caps,$n]=$(wallclock "$runs" "${kelrun[$b]}" --caps="$text")
    done
done
for n in 1000 10000; do
    mapfile -t args < <(yes -- --current | head -n $n)
    for b in $builds; do
        count[$b,commands,$n]=$(instructions "${kelrun[$b]}" "${args[@]}")
        wall[$b,commands,$n]=$(wallclock "$runs" "${kelrun[$b]}" "${args[@]}")
    done
done
for b in $builds; do
    count[$b,commands,0]=$(instructions "${kelrun[$b]}" --quiet)
    linear "$b --groups=" id 10 "${count[$b,groups,10]}" 1000 "${count[$b,groups,1000]}" \
        20000 "${count[$b,groups,20000]}"
    linear "$b --caps=" byte 1000 "${count[$b,caps,1000]}" 10000 "${count[$b,caps,10000]}" \
        100000 "${count[$b,caps,100000]}"
    linear "$b commands" command 0 "${count[$b,commands,0]}" 1000 "${count[$b,commands,1000]}" \
        10000 "${count[$b,commands,10000]}"
done

echo "| \`--print\` in | build | kelrun instructions | x floor | x setpriv | per group, last step | wall-clock, kelrun / setpriv, in turn | x setpriv wall-clock |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for kind in named unnamed; do
    sizes="0 10 100 1000 65536"
    [ $kind = unnamed ] && sizes="10 1000 65536"
    for n in $sizes; do
        key=$kind,$n
        for b in $builds; do
            printf '| %s %s groups | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$kind" "$b" \
                "${count[$b,$key]}" "$(ratio "${count[$b,$key]}" "${count[floor_$b,$key]}")" \
                "$(ratio "${count[$b,$key]}" "${count[setpriv,$key]}")" \
                "${unit[$b --print, $kind groups,$n]:-}" "${wall[$b,$key]}" "${ratio_wall[$b,$key]}"
        done
        printf '| %s %s groups | floor, dynamic / static | %s / %s | | | | | |\n' "$n" "$kind" \
            "${count[floor_dynamic,$key]}" "${count[floor_static,$key]}"
        printf '| %s %s groups | setpriv --dump | %s | | | | | |\n' "$n" "$kind" \
            "${count[setpriv,$key]}"
    done
done
echo
echo "| work | build | kelrun instructions | kelrun wall-clock | setpriv instructions | wall-clock, kelrun / setpriv, in turn | x setpriv wall-clock | per unit, last step |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for n in 10 1000 20000; do
    for b in $builds; do
        printf '| `--groups=`, %s ids | %s | %s | | %s | %s | %s | %s |\n' "$n" "$b" \
            "${count[$b,groups,$n]}" "${setpriv_groups_count[$n]}" "${wall[$b,groups,$n]}" \
            "${ratio_wall[$b,groups,$n]}" "${unit[$b --groups=,$n]:-}"
    done
done
for n in 1000 10000 100000; do
    for b in $builds; do
        printf '| `--caps=`, text of %s bytes | %s | %s | %s ms | - | - | - | %s |\n' "$n" "$b" \
            "${count[$b,caps,$n]}" "${wall[$b,caps,$n]}" "${unit[$b --caps=,$n]:-}"
    done
done
for n in 1000 10000; do
    for b in $builds; do
        printf '| %s x `--current` | %s | %s | %s ms | - | - | - | %s |\n' "$n" "$b" \
            "${count[$b,commands,$n]}" "${wall[$b,commands,$n]}" "${unit[$b commands,$n]:-}"
    done
done

check "dynamic --print, 0 groups <= 0.35 x setpriv --dump instructions" \
    "${count[dynamic,named,0]} <= 0.35 * ${count[setpriv,named,0]}"
check "dynamic --print, 1,000 named groups <= 2 x setpriv --dump instructions" \
    "${count[dynamic,named,1000]} <= 2 * ${count[setpriv,named,1000]}"
check "dynamic --print, 65,536 named groups <= 1 x setpriv --dump wall-clock" \
    "${ratio_wall[dynamic,named,65536]} <= 1"
for n in 1000 65536; do
    check "static --print, $n named groups <= 2 x setpriv --dump instructions" \
        "${count[static,named,$n]} <= 2 * ${count[setpriv,named,$n]}"
done
for b in $builds; do
    check "$b --print, 1,000 unnamed groups <= 2 x setpriv --dump instructions" \
        "${count[$b,unnamed,1000]} <= 2 * ${count[setpriv,unnamed,1000]}"
    check "$b --print, 65,536 unnamed groups <= 1 x setpriv --dump wall-clock" \
        "${ratio_wall[$b,unnamed,65536]} <= 1"
done
exit $status
