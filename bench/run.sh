#!/usr/bin/env bash
# Builds feedwatch and its scripted test server, then measures surveys in a
# private network namespace (no root, no network). Prints a table of figures.
# Usage: bash bench/run.sh [--quick]    (--quick: fewer repetitions and worst-case servers)
#        bash bench/run.sh --history    (what --history and --html cost, alone)
#        bash bench/run.sh --many       (64 servers x 16 groups at once, alone)
#        bash bench/run.sh --probe      (what --probe adds, alone)
#        bash bench/run.sh --hot-sections
#                                       (rewrites src/hot_sections.txt from the surveys' code)
#        bash bench/run.sh --costs-only [--baseline BUILD_DIR]
#                                       (memory, CPU and instructions, alone; against an
#                                        earlier build's feedwatch in BUILD_DIR in turn)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# FEEDWATCH_BENCH_BUILD: a release build directory that already holds both
# programs (scripts/test.sh passes the demo's), measured instead of a new one.
build=${FEEDWATCH_BENCH_BUILD:-$root/build/bench}
if [ "${1:-}" != --inside ]; then
    bash "$root/scripts/install-deps.sh" valgrind
    if [ -z "${FEEDWATCH_BENCH_BUILD:-}" ]; then
        cmake -S "$root" -B "$build" -DFEEDWATCH_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
        cmake --build "$build" -j "$(nproc)" --target feedwatch nntp_script_server >/dev/null
    fi
    exec unshare --net --map-root-user bash "$0" --inside "$@"
fi
shift
ip link set lo up
if [ "${1:-}" = --history ]; then
    exec python3 "$root/bench/history_bench.py" --build "$build"
fi
if [ "${1:-}" = --hot-sections ]; then
    exec python3 "$root/bench/hot_sections.py" --build "$build" \
        --out "$root/src/hot_sections.txt"
fi
if [ "${1:-}" = --probe ]; then
    exec python3 "$root/bench/probe_bench.py" --build "$build"
fi
exec python3 "$root/bench/bench.py" --build "$build" "$@"
