#!/bin/bash
# The cost of the trace, both builds: the README's container entry point
# (set the capabilities, become the user, raise the ambient capability)
# with the checks a script makes around it, nine commands as root, run
# with "--trace" in front and without it, in the same run.
#
#   bench/trace.sh [build-dir] [static-build-dir]   (defaults: build, build-static)
#
# Instructions only (callgrind, whole process up to its exit; nothing is
# handed off), repeatable on a busy machine.  The entry point's one-line
# passwd and group files are bound over /etc/passwd and /etc/group in a
# private mount namespace of the script's own, so that the machine's
# databases weigh on neither run.  Prints a Markdown table; exits 1 when
# the traced run costs more than 1.3 x the plain one (static) or 1.2 x
# (dynamic), or when the traced run does not write one line per command.
set -euo pipefail
cd "$(dirname "$0")/.."
dynamic_build=${1:-build}
static_build=${2:-build-static}
. bench/common.sh
need_builds "$dynamic_build" "$static_build"
need_tools valgrind unshare
[ "$(id -u)" = 0 ] || { echo "needs root (the commands change capabilities and the user)" >&2; exit 1; }
if [ -z "${KELRUN_BENCH_PRIVATE_MOUNTS:-}" ]; then
    exec env KELRUN_BENCH_PRIVATE_MOUNTS=1 unshare --mount --propagation private "$0" "$@"
fi
export LANG=C.UTF-8

scratch=$(mktemp -d)
chmod 0755 "$scratch"
trap 'umount /etc/passwd /etc/group 2>/dev/null || true; rm -rf "$scratch"' EXIT
echo 'app:x:10001:10001::/:/my-server' > "$scratch/passwd"
echo 'app:x:10001:' > "$scratch/group"
mount --bind "$scratch/passwd" /etc/passwd
mount --bind "$scratch/group" /etc/group

commands=(
    --drop=cap_sys_admin
    '--caps=cap_net_bind_service,cap_setuid,cap_setgid=ep cap_net_bind_service+i'
    --has-p=cap_net_bind_service
    --user=app
    --addamb=cap_net_bind_service
    --has-a=cap_net_bind_service
    --dropped=cap_sys_admin
    --no-new-privs
    --has-no-new-privs
)
declare -A target=([static]=1.3 [dynamic]=1.2) build_of=([static]=$static_build [dynamic]=$dynamic_build)

echo "| build | trace off | \`--trace\` on | on / off |"
echo "|---|---:|---:|---|"
for build in static dynamic; do
    kelrun=$(install_as "$scratch/$build" "${build_of[$build]}/src/kelrun")
    # The sequence must run whole, and traced write a line for each command.
    lines=$("$kelrun" --trace "${commands[@]}" 2>&1 >/dev/null | grep -c '^kelrun: trace: ' || true)
    "$kelrun" "${commands[@]}" >/dev/null 2>&1 || { echo "missed: $build: the commands fail" >&2; status=1; }
    check "$build: one trace line per command ($lines of ${#commands[@]})" "$lines == ${#commands[@]}"
    off=$(instructions_alone "$kelrun" "${commands[@]}")
    on=$(instructions_alone "$kelrun" --trace "${commands[@]}")
    printf '| %s | %s | %s | %s x (target <= %s: %s) |\n' "$build" "$off" "$on" \
        "$(ratio "$on" "$off")" "${target[$build]}" \
        "$(margin "$on" "$(awk -v o="$off" -v t="${target[$build]}" 'BEGIN { print o * t }')")"
    check "$build: --trace on <= ${target[$build]} x off" "$on <= ${target[$build]} * $off"
done
exit $status
