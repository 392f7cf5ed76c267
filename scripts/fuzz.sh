#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each for a bounded time
# (FUZZ_SECONDS, default 60), all at once. Fails on any finding; the input
# that found it is left in build/test-fuzz/findings/ and belongs in fuzz/regressions/.
# Usage: bash scripts/fuzz.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build/test-fuzz -DFEEDWATCH_FUZZ=ON -DFEEDWATCH_TESTS=OFF \
    -DFEEDWATCH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/test-fuzz -j "$(nproc)"

harnesses=(config response_field find_header dialogue server_entry netrc expect)
mkdir -p build/test-fuzz/findings
pids=()
for harness in "${harnesses[@]}"; do
    corpus="build/test-fuzz/corpus/$harness"
    mkdir -p "$corpus"
    seeds=("fuzz/corpus/$harness")
    [ -d "fuzz/regressions/$harness" ] && seeds+=("fuzz/regressions/$harness")
    "build/test-fuzz/fuzz/fuzz_$harness" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="build/test-fuzz/findings/$harness-" "$corpus" "${seeds[@]}" \
        >"build/test-fuzz/$harness.log" 2>&1 &
    pids+=($!)
done
failed=0
for i in "${!harnesses[@]}"; do
    harness=${harnesses[$i]}
    if wait "${pids[$i]}"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/test-fuzz/$harness.log")
        echo "fuzz $harness: $runs executions in ${seconds}s, no finding"
    else
        failed=1
        echo "fuzz $harness: FINDING (build/test-fuzz/$harness.log):"
        grep -E -A15 '^==[0-9]+==ERROR|deadly signal|SUMMARY' "build/test-fuzz/$harness.log" | head -40
    fi
done
exit $failed
