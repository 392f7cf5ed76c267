#!/usr/bin/env bash
# Builds feedwatch and its scripted test server, then measures what --history
# and --html cost a 12 x 5 survey, in a private network namespace.
# Usage: bash bench/history.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" != --inside ]; then
    bash "$root/scripts/install-deps.sh"
    cmake -S "$root" -B "$root/build/bench" -DFEEDWATCH_TESTS=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/bench" -j "$(nproc)" --target feedwatch nntp_script_server >/dev/null
    exec unshare --net --map-root-user bash "$0" --inside "$@"
fi
shift
ip link set lo up
exec python3 "$root/bench/history_bench.py" --build "$root/build/bench" "$@"
