#!/bin/bash
# How kelrun's cost grows with its work, beside util-linux setpriv where it
# does the same job: "--print" in 0 to 65,536 supplementary groups (named
# in a generated group database), "--groups=" with up to 20,000 ids,
# "--caps=" texts of up to 100 KB and up to 10,000 commands in one run.
#
#   bench/growth.sh [build-dir] [wall-clock runs]     (defaults: build, 50)
#
# Instructions are callgrind totals of the measured program alone (a run
# that needs groups starts in bench/with_groups.c, whose own count is taken
# off); wall-clock medians come from bench/wallclock.py, with the helper's
# median taken off the same way.  The per-unit cost of each step is the
# growth of the count divided by the growth of the work; a step that costs
# more per unit than the step before it (by more than a quarter) is worse
# than linear.  Prints Markdown tables; exits 1 when a target is missed.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-50}
kelrun=$(realpath "$build/src/kelrun")
[ -x "$kelrun" ] || { echo "build $kelrun first" >&2; exit 1; }
for tool in valgrind setpriv python3 cc; do
    command -v "$tool" >/dev/null || { echo "$tool is needed" >&2; exit 1; }
done
[ "$(id -u)" = 0 ] || { echo "needs root (groups and a private mount namespace)" >&2; exit 1; }
true_bin=/bin/true

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cc -O2 -o "$scratch/with_groups" bench/with_groups.c
helper="$scratch/with_groups"
first_gid=100000

. bench/common.sh
wallclock() { python3 bench/wallclock.py "$1" "${@:2}"; }
minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a - b }'; }
per_unit() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.0f", (b - a) / n }'; }

# The system's groups followed by N generated ones, FIRST_GID upwards.
group_file() {
    local file="$scratch/group.$1"
    { cat /etc/group; awk -v n="$1" -v g=$first_gid \
        'BEGIN { for (i = 0; i < n; i++) printf "bench%d:x:%d:\n", i, g + i }'; } > "$file"
    echo "$file"
}


# Per-unit costs of one series: sizes and counts in order; every step must
# cost at most 1.25 times per unit what the one before it cost.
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
        if [ -n "$previous" ]; then
            check "$name: ${sizes[i - 1]} -> ${sizes[i]} costs $cost per $unit_name, more than 1.25 x $previous" \
                "$cost <= 1.25 * $previous"
        fi
        previous=$cost
    done
}

# --print in N groups, kelrun beside setpriv --dump, the helper taken off.
declare -A print_count dump_count print_wall dump_wall
true_count=$(instructions "$true_bin")
true_wall=$(wallclock "$runs" "$true_bin")
for n in 0 10 1000 65536; do
    file=$(group_file $n)
    r=$runs
    [ $n -ge 65536 ] && r=$(( runs < 20 ? runs : 20 ))
    base=$(instructions "$helper" "$file" $n $first_gid "$true_bin")
    base_wall=$(wallclock "$r" "$helper" "$file" $n $first_gid "$true_bin")
    print_count[$n]=$(( $(instructions "$helper" "$file" $n $first_gid "$kelrun" --print) - base + true_count ))
    dump_count[$n]=$(( $(instructions "$helper" "$file" $n $first_gid setpriv --dump) - base + true_count ))
    print_wall[$n]=$(minus "$(wallclock "$r" "$helper" "$file" $n $first_gid "$kelrun" --print)" "$(minus "$base_wall" "$true_wall")")
    dump_wall[$n]=$(minus "$(wallclock "$r" "$helper" "$file" $n $first_gid setpriv --dump)" "$(minus "$base_wall" "$true_wall")")
done
linear print group 10 "${print_count[10]}" 1000 "${print_count[1000]}" 65536 "${print_count[65536]}"

# --groups= with N numeric ids, both ending in /bin/true.
declare -A groups_count setpriv_groups_count groups_wall setpriv_groups_wall
for n in 10 1000 20000; do
    list=$(seq -s, 1 $n)
    groups_count[$n]=$(instructions "$kelrun" --groups="$list" --shell="$true_bin" --)
    setpriv_groups_count[$n]=$(instructions setpriv --groups="$list" "$true_bin")
    groups_wall[$n]=$(wallclock "$runs" "$kelrun" --groups="$list" --shell="$true_bin" --)
    setpriv_groups_wall[$n]=$(wallclock "$runs" setpriv --groups="$list" "$true_bin")
done
linear groups id 10 "${groups_count[10]}" 1000 "${groups_count[1000]}" 20000 "${groups_count[20000]}"

# --caps= with a text of N bytes: one clause again and again.
declare -A caps_count caps_wall
clause="cap_chown,cap_kill=ep "
for n in 1000 10000 100000; do
    text=$(awk -v n=$n -v c="$clause" 'BEGIN { while (length(t) + length(c) <= n) t = t c; \
        while (length(t) < n) t = t " "; printf "%s", t }')
    caps_count[$n]=$(instructions "$kelrun" --caps="$text")
    caps_wall[$n]=$(wallclock "$runs" "$kelrun" --caps="$text")
done
linear caps byte 1000 "${caps_count[1000]}" 10000 "${caps_count[10000]}" 100000 "${caps_count[100000]}"

# N commands in one run: --current again and again.
declare -A commands_count commands_wall
for n in 1000 10000; do
    mapfile -t args < <(yes -- --current | head -n $n)
    commands_count[$n]=$(instructions "$kelrun" "${args[@]}")
    commands_wall[$n]=$(wallclock "$runs" "$kelrun" "${args[@]}")
done
quiet_count=$(instructions "$kelrun" --quiet)
linear commands command 0 "$quiet_count" 1000 "${commands_count[1000]}" 10000 "${commands_count[10000]}"

echo "| work | kelrun instructions | kelrun wall-clock | setpriv instructions | setpriv wall-clock | kelrun / setpriv | per unit, last step |"
echo "|---|---:|---:|---:|---:|---|---:|"
for n in 0 10 1000 65536; do
    printf '| `--print`, %s groups | %s | %s ms | %s | %s ms | %s x instructions, %s x wall | %s |\n' \
        "$n" "${print_count[$n]}" "${print_wall[$n]}" "${dump_count[$n]}" "${dump_wall[$n]}" \
        "$(ratio "${print_count[$n]}" "${dump_count[$n]}")" "$(ratio "${print_wall[$n]}" "${dump_wall[$n]}")" \
        "${unit[print,$n]:-}"
done
for n in 10 1000 20000; do
    printf '| `--groups=`, %s ids | %s | %s ms | %s | %s ms | %s x instructions | %s |\n' \
        "$n" "${groups_count[$n]}" "${groups_wall[$n]}" "${setpriv_groups_count[$n]}" "${setpriv_groups_wall[$n]}" \
        "$(ratio "${groups_count[$n]}" "${setpriv_groups_count[$n]}")" "${unit[groups,$n]:-}"
done
for n in 1000 10000 100000; do
    printf '| `--caps=`, text of %s bytes | %s | %s ms | - | - | - | %s |\n' \
        "$n" "${caps_count[$n]}" "${caps_wall[$n]}" "${unit[caps,$n]:-}"
done
for n in 1000 10000; do
    printf '| %s x `--current` | %s | %s ms | - | - | - | %s |\n' \
        "$n" "${commands_count[$n]}" "${commands_wall[$n]}" "${unit[commands,$n]:-}"
done

check "--print, 0 groups <= 0.4 x setpriv --dump instructions" "${print_count[0]} <= 0.4 * ${dump_count[0]}"
check "--print, 1,000 groups <= 2 x setpriv --dump instructions" "${print_count[1000]} <= 2 * ${dump_count[1000]}"
check "--print, 65,536 groups <= 1 x setpriv --dump wall-clock" "${print_wall[65536]} <= ${dump_wall[65536]}"
exit $status
