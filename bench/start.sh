#!/bin/bash
# The start-up targets, each beside its floor in one run:
#
#   bench/start.sh [build-dir] [static-build-dir] [other static build dirs...]
#                                       (defaults: build, build-static)
#
#   - the README's container entry point (static, 1-line passwd and group
#     bound over /etc in a private mount namespace, a container's
#     environment of three variables, no hand-off) <= 15,000 instructions,
#     beside an empty static C main;
#   - one more "--noenv" (the row search and the dispatch), "--has-b=" and
#     "--drop=" each at most 500 instructions: eleven of a command minus one,
#     over ten;
#   - static "--quiet" at most 120 instructions above the least static
#     program that does its work (the environment scanned for KELRUN_TRACE,
#     argument 1 compared with "--quiet");
#   - static "--print" <= 1.3 x bench/floor.c built static against musl;
#     dynamic "--print" <= 1.05 x the floor built with glibc; each floor's
#     bytes checked against kelrun's first;
#   - every static binary given, stripped, under 200 KiB with 8 KiB to
#     spare; where its bytes go (size(1), the largest symbols).
#
# Instructions are callgrind totals of the whole process (repeatable on a
# busy machine), every program run from a path of the same length.  Prints
# Markdown tables; exits 1 when a target is missed.  Needs root (a private
# mount namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
dynamic_build=${1:-build}
static_build=${2:-build-static}
shift $(($# < 2 ? $# : 2))
size_builds=("$static_build" "$@")
. bench/common.sh
need_builds "$dynamic_build" "$static_build"
need_tools valgrind cc musl-gcc strip size nm unshare
[ "$(id -u)" = 0 ] || { echo "needs root (a private mount namespace)" >&2; exit 1; }
if [ -z "${KELRUN_BENCH_PRIVATE_MOUNTS:-}" ]; then
    exec env KELRUN_BENCH_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$dynamic_build" \
        "$static_build" "$@"
fi
export LANG=C.UTF-8

scratch=$(mktemp -d)
chmod 0755 "$scratch"
trap 'umount /etc/passwd /etc/group 2>/dev/null || true; rm -rf "$scratch"' EXIT
printf 'int main(void) { return 0; }\n' >"$scratch/empty.c"
cat >"$scratch/quiet.c" <<'EOF'
static int starts(const char* text, const char* with) {
    while (*with && *text == *with) ++text, ++with;
    return *with == 0;
}
int main(int argc, char** argv, char** envp) {
    int trace = 0;
    for (char** e = envp; *e; ++e)
        if (**e == 'K' && starts(*e, "KELRUN_TRACE=")) trace = 1;
    return argc > 1 && starts(argv[1], "--quiet") && argv[1][7] == 0 ? trace : 2;
}
EOF
musl-gcc -static -O2 -o "$scratch/empty.bin" "$scratch/empty.c"
musl-gcc -static -O2 -o "$scratch/quiet.bin" "$scratch/quiet.c"
build_floor musl-gcc "$scratch/floor_s.bin" -static -isystem "$static_build/musl-kernel-headers"
build_floor cc "$scratch/floor_d.bin"
strip "$scratch/empty.bin" "$scratch/quiet.bin" "$scratch/floor_s.bin"
strip_counted "$static_build/src/kelrun" "$scratch/kelrun_s.bin"
empty=$(install_as "$scratch/empty" "$scratch/empty.bin")
least=$(install_as "$scratch/quiet" "$scratch/quiet.bin")
floor_s=$(install_as "$scratch/flo_s" "$scratch/floor_s.bin")
floor_d=$(install_as "$scratch/flo_d" "$scratch/floor_d.bin")
static=$(install_as "$scratch/stat" "$scratch/kelrun_s.bin")
dynamic=$(install_as "$scratch/dyna" "$dynamic_build/src/kelrun")
same_bytes "the static floor and kelrun --print" "$floor_s" -- "$static" --print
same_bytes "the dynamic floor and kelrun --print" "$floor_d" -- "$dynamic" --print

# The entry point's own files, and a container's environment.
printf 'app:x:10001:10001::/:/my-server\n' >"$scratch/passwd"
printf 'app:x:10001:\n' >"$scratch/group"
mount --bind "$scratch/passwd" /etc/passwd
mount --bind "$scratch/group" /etc/group
container=(env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin HOSTNAME=0123456789ab HOME=/)
entry=(--caps="cap_net_bind_service,cap_setuid,cap_setgid=ep cap_net_bind_service+i" --user=app
    --addamb=cap_net_bind_service --has-a=cap_net_bind_service)
count_env=("${container[@]}")
entry_count=$(instructions_alone "$static" "${entry[@]}")
count_env=()
empty_count=$(instructions "$empty")
entry_here=$(instructions_alone "$static" "${entry[@]}")
umount /etc/passwd /etc/group

# per_command COMMAND: what one more COMMAND costs after "--quiet".
per_command() {
    local one eleven args=()
    for _ in $(seq 11); do args+=("$1"); done
    one=$(instructions "$static" --quiet "$1")
    eleven=$(instructions "$static" --quiet "${args[@]}")
    echo $(((eleven - one) / 10))
}
row_search=$(per_command --noenv)
has_b=$(per_command --has-b=cap_net_raw)
drop=$(per_command --drop=cap_net_raw)

least_count=$(instructions "$least" --quiet)
quiet=$(instructions "$static" --quiet)
floor_s_count=$(instructions "$floor_s")
print_s=$(instructions "$static" --print)
floor_d_count=$(instructions "$floor_d")
print_d=$(instructions "$dynamic" --print)

echo "| start-up target | instructions | compared with |"
echo "|---|---:|---|"
printf '| entry point, static, up to the hand-off | %s | target at most 15000 (%s); empty static main %s; %s in this shell'"'"'s environment of %s variables |\n' \
    "$entry_count" "$(margin "$entry_count" 15000)" "$empty_count" "$entry_here" "$(env | wc -l)"
printf '| one more `--noenv` (row search, dispatch) | %s | target at most 500 |\n' "$row_search"
printf '| one more `--has-b=cap_net_raw` | %s | target at most 500 |\n' "$has_b"
printf '| one more `--drop=cap_net_raw` | %s | target at most 500 |\n' "$drop"
printf '| static `--quiet` | %s | %s above the least program'"'"'s %s (target at most 120) |\n' \
    "$quiet" "$((quiet - least_count))" "$least_count"
printf '| static `--print` | %s | %s x the static floor'"'"'s %s (target at most 1.3) |\n' \
    "$print_s" "$(ratio "$print_s" "$floor_s_count")" "$floor_s_count"
printf '| dynamic `--print` | %s | %s x the glibc floor'"'"'s %s (target at most 1.05) |\n' \
    "$print_d" "$(ratio "$print_d" "$floor_d_count")" "$floor_d_count"
check "entry point <= 15000" "$entry_count <= 15000"
check "one more --noenv <= 500" "$row_search <= 500"
check "one more --has-b= <= 500" "$has_b <= 500"
check "one more --drop= <= 500" "$drop <= 500"
check "static --quiet <= 120 above the least program" "$quiet - $least_count <= 120"
check "static --print <= 1.3 x the floor" "$print_s <= 1.3 * $floor_s_count"
check "dynamic --print <= 1.05 x the glibc floor" "$print_d <= 1.05 * $floor_d_count"

echo
echo "| static binary | stripped bytes | text | data | bss | largest symbols (bytes) |"
echo "|---|---:|---:|---:|---:|---|"
limit=$((200 * 1024))
for build in "${size_builds[@]}"; do
    [ -x "$build/src/kelrun" ] || { echo "no $build/src/kelrun" >&2; status=1; continue; }
    stripped=$scratch/size.bin
    # Each build's own binutils, as its cache names them (a cross build's).
    binutils=$(sed -n 's/^CMAKE_STRIP:FILEPATH=\(.*\)strip$/\1/p' "$build/CMakeCache.txt")
    "${binutils}strip" -o "$stripped" "$build/src/kelrun"
    bytes=$(stat -c %s "$stripped")
    read -r text data bss _ < <("${binutils}size" "$build/src/kelrun" | awk 'NR == 2')
    largest=$("${binutils}nm" --size-sort --radix=d -C "$build/src/kelrun" 2>/dev/null | tail -5 | tac |
        awk '{ n = $1 + 0; $1 = $2 = ""; sub(/^ +/, ""); printf "%s%s %d", sep, $0, n; sep = ", " }')
    printf '| %s (%s) | %s | %s | %s | %s | %s |\n' "$build" "$(file -b "$build/src/kelrun" | cut -d, -f2 | sed 's/^ //')" \
        "$bytes" "$text" "$data" "$bss" "$largest"
    check "$build stripped under 200 KiB with 8 KiB to spare" "$bytes <= $limit - 8192"
done
exit $status
