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
# Its builds go to build/test-*, apart from the README's build/. Every daemon
# it starts is stopped when it ends, also when a step fails (each
# scripts/stop-*.sh is run); at its end it checks that nothing it started is
# still listening or running.
# Usage: bash scripts/test.sh        (as root on a fresh machine)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# What listens and what runs before the tests, to find what they leave behind.
# The daemons a test may start: INN's, the monitoring engines', our own.
daemons='^(innd|nnrpd|innwatch|innfeed|controlchan|actsyncd|nagios|nagios4|icinga2|prometheus|prometheus-node-exporter|prometheus-node|nntp_script_ser|feedwatch)$'
listening() { ss -Hltun | awk '{ print $1, $5 }' | sort -u; }
running() { ps -eo pid=,comm= | awk -v pattern="$daemons" '$2 ~ pattern { print $1, $2 }' | sort; }
listening_before=$(listening)
running_before=$(running)
# Stops whatever the tests started; every stop script runs, whichever fails.
stop_started() {
    local status=0 stop
    for stop in "$root"/scripts/stop-*.sh; do
        [ -f "$stop" ] || continue
        bash "$stop" || status=1
    done
    return "$status"
}
trap 'stop_started || echo "test.sh: a daemon the tests started could not be stopped" >&2' EXIT
bash scripts/install-deps.sh clang clang-format libclang-rt-14-dev valgrind \
    mandoc lintian dpkg-dev man-db python3-jsonschema jq nagios4-core icinga2-bin prometheus \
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
    cmake -S . -B "build/test-$name" -DFEEDWATCH_TESTS=ON -DFEEDWATCH_WERROR=ON "$@" >/dev/null
    cmake --build "build/test-$name" -j "$(nproc)"
    echo "== $name tests =="
    ctest --test-dir "build/test-$name" -j "$jobs" --output-on-failure
}

run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== install, package, lint, dpkg -i and run =="
bash tests/package/package_test.sh build/test-release/tests/support/nntp_script_server
run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DFEEDWATCH_SANITIZE=ON
echo "== thread sanitizer: servers surveyed at once =="
cmake -S . -B build/test-tsan -DFEEDWATCH_TESTS=ON -DFEEDWATCH_WERROR=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFEEDWATCH_TSAN=ON >/dev/null
cmake --build build/test-tsan -j "$(nproc)" --target driver_tests e2e_tests
# Without address randomisation: ThreadSanitizer's fixed memory layout needs it
# on kernels that randomise more bits than it expects.
setarch "$(uname -m)" -R ctest --test-dir build/test-tsan -R '^jobs_' -j "$jobs" \
    --output-on-failure
echo "== memcheck =="
bash scripts/memcheck.sh build/test-release
echo "== fuzzing =="
bash scripts/fuzz.sh
echo "== benchmark (quick: it must run; its figures are in the README) =="
bash bench/run.sh --quick

echo "== nothing left running =="
trap - EXIT
stop_started
left=$(comm -13 <(echo "$listening_before") <(listening))
[ -z "$left" ] || { echo "still listening after the tests:"$'\n'"$left" >&2; exit 1; }
left=$(comm -13 <(echo "$running_before") <(running))
[ -z "$left" ] || { echo "still running after the tests:"$'\n'"$left" >&2; exit 1; }
echo "== all tests passed =="
