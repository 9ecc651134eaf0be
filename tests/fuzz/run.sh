#!/bin/bash
# Builds the libFuzzer targets with clang and runs each one for a bounded
# time over a scratch copy of its seed corpus, so the committed corpus never
# grows.  Fails when any target crashes, leaks or breaks a round trip; the
# input that did it is kept under the build directory.
#
#   tests/fuzz/run.sh [seconds-per-target]      (default 60)
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${1:-60}
build=${KELRUN_FUZZ_BUILD:-build-fuzz}
targets=(set_text iab_text cap_names tool_numbers)

cmake -S . -B "$build" -DKELRUN_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts="$build/fuzz-artifacts"
rm -rf "$artifacts"
mkdir -p "$artifacts"

failed=()
for target in "${targets[@]}"; do
    cp -r "tests/fuzz/corpus/$target" "$work/$target"
    echo "== fuzz_$target for ${seconds}s"
    if ! ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -detect_leaks=1 -timeout=10 -print_final_stats=1 \
        -dict=tests/fuzz/capabilities.dict -artifact_prefix="$artifacts/$target-" \
        "$work/$target" >"$work/$target.log" 2>&1; then
        failed+=("$target")
        tail -n 40 "$work/$target.log"
    fi
    grep -E '^stat::number_of_executed_units|^Done [0-9]+ runs' "$work/$target.log" || true
done

if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzzing failed: ${failed[*]} (inputs in $artifacts)" >&2
    exit 1
fi
echo "fuzzing: ${#targets[@]} targets clean"
