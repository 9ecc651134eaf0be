#!/bin/bash
# The cost of a lookup in a big account database, both builds: "--user=NAME"
# and "--groups=" of one name and of five, in passwd and group files of
# 1,000, 10,000 and 100,000 lines (the names looked up last in both), before
# and after a root change, beside bench/accounts_floor.c (the least work
# that finds the same user and its groups in one pass, built with each
# build's C library) and util-linux "setpriv --reuid --regid --init-groups".
#
#   bench/accounts.sh [build-dir] [static-build-dir]
#                                       (defaults: build, build-static)
#
# Instructions only (callgrind, whole process, up to the exit or the exec of
# the next program: setpriv is counted up to its execve, and kelrun
# hands off to nothing), repeatable on a busy machine.  The files are bound over
# /etc/passwd and /etc/group in a private mount namespace of the script's
# own; after a root change they are the root's.  Prints a Markdown table;
# exits 1 when a target is missed:
#   - "--user=NAME" at 100,000 lines: static <= 1.5 x the floor, dynamic
#     <= 0.75 x setpriv;
#   - every series grows linearly: a step costs at most 1.25 times per line
#     what the step before it cost;
#   - "--groups=" of five names <= 1.5 x one name wherever the tool reads
#     the file itself (static, and dynamic after a root change).  Before a
#     root change the dynamic build asks the C library, one name at a time;
#     that row is shown and not checked.
set -euo pipefail
cd "$(dirname "$0")/.."
dynamic_build=${1:-build}
static_build=${2:-build-static}
. bench/common.sh
need_builds "$dynamic_build" "$static_build"
need_tools valgrind setpriv unshare cc musl-gcc
[ "$(id -u)" = 0 ] || { echo "needs root (a private mount namespace, a root change)" >&2; exit 1; }
if [ -z "${KELRUN_BENCH_PRIVATE_MOUNTS:-}" ]; then
    exec env KELRUN_BENCH_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi
export LANG=C.UTF-8

scratch=$(mktemp -d)
chmod 0755 "$scratch"
trap 'umount /etc/passwd /etc/group 2>/dev/null || true; rm -rf "$scratch"' EXIT
cc -O2 -o "$scratch/floor.dynamic" bench/accounts_floor.c
musl-gcc -O2 -static -o "$scratch/floor.static" bench/accounts_floor.c
declare -A kelrun floor
kelrun[dynamic]=$(install_as "$scratch/dynamic" "$dynamic_build/src/kelrun")
kelrun[static]=$(install_as "$scratch/static_" "$static_build/src/kelrun")
floor[dynamic]=$(install_as "$scratch/floor_d" "$scratch/floor.dynamic")
floor[static]=$(install_as "$scratch/floor_s" "$scratch/floor.static")
builds="dynamic static"
sizes="1000 10000 100000"
first_id=100000

# N users and N groups; each group lists the user of its number and the two
# beside it, so that the last user is in three groups.
make_files() {
    local n=$1 dir=$scratch/root.$1
    mkdir -p "$dir/etc"
    awk -v n="$n" -v f=$first_id 'BEGIN { for (i = 0; i < n; i++)
        printf "user%d:x:%d:%d:User %d:/home/user%d:/bin/sh\n", i, f + i, f + i, i, i }' \
        > "$dir/etc/passwd"
    awk -v n="$n" -v f=$first_id 'BEGIN { for (i = 0; i < n; i++)
        printf "group%d:x:%d:user%d,user%d,user%d\n", i, f + i, (i + n - 1) % n, i, (i + 1) % n }' \
        > "$dir/etc/group"
    echo "$dir"
}

declare -A count
for n in $sizes; do
    root=$(make_files "$n")
    umount /etc/passwd /etc/group 2>/dev/null || true
    mount --bind "$root/etc/passwd" /etc/passwd
    mount --bind "$root/etc/group" /etc/group
    user=user$((n - 1))
    one=group$((n - 1))
    five=group$((n - 5)),group$((n - 4)),group$((n - 3)),group$((n - 2)),group$((n - 1))
    count[setpriv,$n]=$(instructions_until_exec setpriv --reuid="$user" \
        --regid=$((first_id + n - 1)) --init-groups /bin/true)
    for b in $builds; do
        count[floor_$b,$n]=$(instructions_alone "${floor[$b]}" "$user")
        count[$b,user,$n]=$(instructions_alone "${kelrun[$b]}" --user="$user")
        count[$b,one,$n]=$(instructions_alone "${kelrun[$b]}" --groups="$one")
        count[$b,five,$n]=$(instructions_alone "${kelrun[$b]}" --groups="$five")
        count_root=$root
        count[$b,root_user,$n]=$(instructions_alone "${kelrun[$b]}" --chroot="$root" --user="$user")
        count[$b,root_one,$n]=$(instructions_alone "${kelrun[$b]}" --chroot="$root" --groups="$one")
        count[$b,root_five,$n]=$(instructions_alone "${kelrun[$b]}" --chroot="$root" --groups="$five")
        count_root=""
    done
done

per_line() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN { printf "%.0f", (b - a) / n }'; }
# linear NAME KEY: each step's cost per line at most 1.25 x the step before.
linear() {
    local name=$1 key=$2 previous="" last_n="" cost
    for n in $sizes; do
        if [ -n "$last_n" ]; then
            cost=$(per_line "${count[$key,$last_n]}" "${count[$key,$n]}" $((n - last_n)))
            [ -n "$previous" ] && check "$name: $last_n -> $n lines costs $cost per line, more than 1.25 x $previous" \
                "$cost <= 1.25 * $previous"
            previous=$cost
        fi
        last_n=$n
    done
    echo "$previous"
}

echo "| job, 100,000 lines | build | kelrun instructions | compared with | per line, last step |"
echo "|---|---|---:|---|---:|"
n=100000
for b in $builds; do
    unit=$(linear "$b --user=" "$b,user")
    printf '| `--user=NAME` | %s | %s | %s x floor (%s), %s x setpriv | %s |\n' "$b" "${count[$b,user,$n]}" \
        "$(ratio "${count[$b,user,$n]}" "${count[floor_$b,$n]}")" "${count[floor_$b,$n]}" \
        "$(ratio "${count[$b,user,$n]}" "${count[setpriv,$n]}")" "$unit"
    unit=$(linear "$b --chroot= --user=" "$b,root_user")
    printf '| `--chroot=ROOT --user=NAME` | %s | %s | %s x floor | %s |\n' "$b" \
        "${count[$b,root_user,$n]}" "$(ratio "${count[$b,root_user,$n]}" "${count[floor_$b,$n]}")" "$unit"
    for where in "" root_; do
        label='`--groups=`'
        [ -n "$where" ] && label='`--chroot=ROOT --groups=`'
        unit_one=$(linear "$b ${where:+--chroot= }--groups= of one name" "$b,${where}one")
        unit_five=$(linear "$b ${where:+--chroot= }--groups= of five names" "$b,${where}five")
        printf '| %s of one name | %s | %s | | %s |\n' "$label" "$b" "${count[$b,${where}one,$n]}" "$unit_one"
        printf '| %s of five names | %s | %s | %s x one name | %s |\n' "$label" "$b" \
            "${count[$b,${where}five,$n]}" "$(ratio "${count[$b,${where}five,$n]}" "${count[$b,${where}one,$n]}")" \
            "$unit_five"
        [ "$b$where" = dynamic ] && continue
        check "$b ${where:+--chroot= }--groups= of five names <= 1.5 x one name" \
            "${count[$b,${where}five,$n]} <= 1.5 * ${count[$b,${where}one,$n]}"
    done
done
printf '| `setpriv --reuid --regid --init-groups` | - | %s | | |\n' "${count[setpriv,$n]}"
echo
echo "| lines | static --user= | static floor | dynamic --user= | dynamic floor | setpriv |"
echo "|---:|---:|---:|---:|---:|---:|"
for n in $sizes; do
    printf '| %s | %s | %s | %s | %s | %s |\n' "$n" "${count[static,user,$n]}" "${count[floor_static,$n]}" \
        "${count[dynamic,user,$n]}" "${count[floor_dynamic,$n]}" "${count[setpriv,$n]}"
done
check "static --user= at 100,000 lines <= 1.5 x the floor" \
    "${count[static,user,$n]} <= 1.5 * ${count[floor_static,$n]}"
check "dynamic --user= at 100,000 lines <= 0.75 x setpriv" \
    "${count[dynamic,user,$n]} <= 0.75 * ${count[setpriv,$n]}"
exit $status
