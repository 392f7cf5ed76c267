#!/usr/bin/env bash
# Builds feedwatch and runs every test, installing whatever is missing:
#   - the tree's formatting, against .clang-format;
#   - a build with warnings as errors, its tests (unit, end-to-end in private
#     network namespaces, and a real INN2 news server, a private instance in
#     namespaces of its own);
#   - the staged install, the Debian package (lintian, dpkg -i, an end-to-end
#     run of the installed program, the systemd units verified);
#   - the same tests in a build with AddressSanitizer and UBSan;
#   - the tests of servers surveyed at once in a ThreadSanitizer build;
#   - the unit and end-to-end tests under valgrind memcheck;
#   - each libFuzzer harness for FUZZ_SECONDS (default 60);
#   - the benchmark, quickly, to show that it runs.
# Its builds go to build/test-*, apart from the README's build/. Every daemon
# a test starts lives in namespaces that end with the test. At its end, also
# when a step fails, it checks that the machine is as it found it: nothing
# it started still listens or runs, and every file under /etc/news and every
# INN daemon running is the same as at its start.
# Usage: bash scripts/test.sh                (as root on a fresh machine)
#        bash scripts/test.sh --only STAGE   (one stage: format, unit, e2e, inn,
#            engines, demo, package, sanitize, threads, memcheck, fuzz, bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

stages="format unit e2e inn engines demo package sanitize threads memcheck fuzz bench"
only=
if [ "${1:-}" = --only ]; then
    only=${2:-}
    [[ " $stages " == *" $only "* ]] || { echo "usage: test.sh [--only STAGE]; stages: $stages" >&2; exit 2; }
elif [ $# -gt 0 ]; then
    echo "usage: test.sh [--only STAGE]; stages: $stages" >&2
    exit 2
fi
# Whether this run runs `stage`: every stage when none is named.
want() { [ -z "$only" ] || [ "$only" = "$1" ]; }

# What listens and what runs before the tests, to find what they leave behind.
# The daemons a test may start: INN's, the monitoring engines', our own.
daemons='^(innd|nnrpd|innwatch|innfeed|controlchan|actsyncd|nagios|nagios4|icinga2|prometheus|prometheus-node-exporter|prometheus-node|nntp_script_ser|feedwatch)$'
# This run's: a process whose environment carries its mark, or whose program
# is built in this tree (other test runs may share the machine).
FEEDWATCH_TEST_RUN="$$.$(date +%s%N)"
export FEEDWATCH_TEST_RUN
listening() { ss -Hltun | awk '{ print $1, $5 }' | sort -u; }
running() {
    local pid name
    ps -eo pid=,comm= | awk -v pattern="$daemons" '$2 ~ pattern { print $1, $2 }' |
        while read -r pid name; do
            if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null |
                grep -qxF "FEEDWATCH_TEST_RUN=$FEEDWATCH_TEST_RUN" ||
                [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$root"/* ]]; then
                echo "$pid $name"
            fi
        done | sort
}
listening_before=$(listening)
running_before=$(running)
# INN2 is installed here where it is missing (its own daemon off): its
# /etc/news is the package's from then on.
bash scripts/install-deps.sh clang clang-format clang-runtime valgrind \
    mandoc groff-base lintian dpkg-dev man-db systemd python3-jsonschema jq nagios4-core icinga2-bin \
    prometheus prometheus-node-exporter inn2
news_before=$(bash tests/support/news_machine_state.sh)
# Whether the machine is as the tests found it; says what differs.
as_found() {
    local status=0 left
    left=$(diff <(echo "$news_before") <(bash tests/support/news_machine_state.sh)) || {
        echo "test.sh: /etc/news or the INN daemons running differ from before the tests:" \
            $'\n'"$left" >&2
        status=1
    }
    left=$(comm -13 <(echo "$listening_before") <(listening))
    [ -z "$left" ] || { echo "still listening after the tests:"$'\n'"$left" >&2; status=1; }
    left=$(comm -13 <(echo "$running_before") <(running))
    [ -z "$left" ] || { echo "still running after the tests:"$'\n'"$left" >&2; status=1; }
    return "$status"
}
trap 'as_found || true' EXIT

# A stage's heading, with the minutes and seconds since the start: where a
# slow run spent its time.
stage() { printf '== %s == (%d:%02d)\n' "$1" $((SECONDS / 60)) $((SECONDS % 60)); }

if want format; then
    stage "format"
    git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
fi

jobs=$(( $(nproc) * 4 ))
build_suite() {
    local name=$1; shift
    stage "$name build"
    cmake -S . -B "build/test-$name" -DFEEDWATCH_TESTS=ON -DFEEDWATCH_WERROR=ON "$@" >/dev/null
    cmake --build "build/test-$name" -j "$(nproc)"
}
run_suite() {
    local name=$1; shift
    build_suite "$name" "$@"
    stage "$name tests"
    ctest --test-dir "build/test-$name" -j "$jobs" --output-on-failure
}
release_built=
release_build() {
    [ -n "$release_built" ] || build_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    release_built=1
}

if [ -z "$only" ]; then
    run_suite release -DCMAKE_BUILD_TYPE=RelWithDebInfo
    release_built=1
else
    # One stage of the release build's tests, by their label.
    case $only in unit | e2e | inn | engines)
        release_build
        stage "release tests: $only"
        ctest --test-dir build/test-release -L "^$only\$" -j "$jobs" --output-on-failure
        ;;
    esac
fi
if want demo; then
    stage "the demo: it builds and runs, and installs nothing"
    # An apt-get that fails in front of the real one: the program's dependencies
    # are here by now.
    stub=$(mktemp -d)
    printf '#!/bin/sh\necho "the demo ran apt-get $*" >&2\nexit 1\n' > "$stub/apt-get"
    chmod 755 "$stub/apt-get"
    PATH="$stub:$PATH" bash scripts/demo.sh > "$stub/demo.log" ||
        { cat "$stub/demo.log"; rm -rf "$stub"; exit 1; }
    grep -q '^news.alpha.test       posting ok' "$stub/demo.log" ||
        { cat "$stub/demo.log"; rm -rf "$stub"; echo "the demo printed no report" >&2; exit 1; }
    rm -rf "$stub"
    demo_built=1
fi
if want package; then
    release_build
    stage "install, package, lint, dpkg -i and run"
    bash tests/package/package_test.sh build/test-release/tests/support/nntp_script_server
fi
if want sanitize; then
    run_suite sanitize -DCMAKE_BUILD_TYPE=Debug -DFEEDWATCH_SANITIZE=ON
fi
if want threads; then
    stage "thread sanitizer: servers surveyed at once"
    cmake -S . -B build/test-tsan -DFEEDWATCH_TESTS=ON -DFEEDWATCH_WERROR=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFEEDWATCH_TSAN=ON >/dev/null
    cmake --build build/test-tsan -j "$(nproc)" --target survey_loop_tests jobs_e2e_tests
    # Without address randomisation: ThreadSanitizer's fixed memory layout needs it
    # on kernels that randomise more bits than it expects.
    setarch "$(uname -m)" -R ctest --test-dir build/test-tsan -R '^jobs_' -j "$jobs" \
        --output-on-failure
fi
if want memcheck; then
    release_build
    stage "memcheck"
    bash scripts/memcheck.sh build/test-release
fi
if want fuzz; then
    stage "fuzzing"
    bash scripts/fuzz.sh
fi
if want bench; then
    stage "benchmark (quick: it must run; its figures are in the README)"
    # The demo's release build holds both programs the benchmark runs.
    if [ -n "${demo_built:-}" ]; then
        FEEDWATCH_BENCH_BUILD="$root/build/demo" bash bench/run.sh --quick
    else
        bash bench/run.sh --quick
    fi
fi

stage "the machine as found: nothing left running, /etc/news and INN's daemons the same"
trap - EXIT
as_found
stage "${only:-all} tests passed"
