#!/usr/bin/env bash
# Builds feedwatch and runs every test, installing whatever is missing:
#   - the tree's formatting, against .clang-format;
#   - a build with warnings as errors, its tests (unit, end-to-end in private
#     network namespaces, and a real INN2 news server on 127.0.0.1:119);
#   - the staged install, the Debian package (lintian, dpkg -i, an end-to-end
#     run of the installed program, the systemd units verified);
#   - the same tests in a build with AddressSanitizer and UBSan;
#   - the tests of servers surveyed at once in a ThreadSanitizer build;
#   - the unit and end-to-end tests under valgrind memcheck;
#   - each libFuzzer harness for FUZZ_SECONDS (default 60);
#   - the benchmark, quickly, to show that it runs.
# Usage: bash scripts/test.sh        (as root on a fresh machine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh clang clang-format libclang-rt-14-dev valgrind \
    mandoc lintian dpkg-dev man-db python3-jsonschema jq nagios4-core prometheus \
    prometheus-node-exporter

echo "== format =="
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

# The real news server. Where it cannot run its test is skipped, but not in CI.
inn_status=0
bash scripts/start-inn.sh || inn_status=$?
if [ "$inn_status" -ne 0 ] && { [ -n "${CI:-}" ] || [ "$inn_status" -ne 77 ]; }; then
    echo "INN2 could not be started" >&2
    exit 1
fi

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
echo "== install, package, lint, dpkg -i and run =="
bash tests/package/package_test.sh build/release/tests/support/nntp_script_server
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DFEEDWATCH_SANITIZE=ON
echo "== thread sanitizer: servers surveyed at once =="
cmake -S . -B build/tsan -DFEEDWATCH_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFEEDWATCH_TSAN=ON >/dev/null
cmake --build build/tsan -j "$(nproc)" --target driver_tests e2e_tests
# Without address randomisation: ThreadSanitizer's fixed memory layout needs it
# on kernels that randomise more bits than it expects.
setarch "$(uname -m)" -R ctest --test-dir build/tsan -R '^jobs_' -j "$jobs" --output-on-failure
echo "== memcheck =="
bash scripts/memcheck.sh build/release
echo "== fuzzing =="
bash scripts/fuzz.sh
echo "== benchmark (quick: it must run; its figures are in the README) =="
bash bench/run.sh --quick
echo "== all tests passed =="
