#!/usr/bin/env bash
# Builds feedwatch and runs every test: once with warnings as errors, once with
# AddressSanitizer and UndefinedBehaviorSanitizer. Installs what is missing.
# Usage: bash scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh

jobs=$(( $(nproc) * 4 ))
run_suite() {
    local name=$1; shift
    echo "== $name build =="
    cmake -S . -B "build/$name" -DFEEDWATCH_WERROR=ON "$@" >/dev/null
    cmake --build "build/$name" -j "$(nproc)"
    echo "== $name tests =="
    ctest --test-dir "build/$name" -j "$jobs" --output-on-failure
}

run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DFEEDWATCH_SANITIZE=ON
echo "== all tests passed =="
