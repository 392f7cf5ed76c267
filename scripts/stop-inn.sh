#!/usr/bin/env bash
# Stops the private INN2 that scripts/start-inn.sh DIR started, as DIR/started
# names it (innd and each nnrpd, by process id, while that id is still theirs),
# and nothing else. Safe to run more than once, and when nothing was started.
# Usage: stop-inn.sh DIR
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: stop-inn.sh DIR" >&2
    exit 2
fi
started=$1/started
[ -f "$started" ] || exit 0

# Whether process PID runs; one that ended and waits for its parent to read
# its status (the first process of a PID namespace may never) does not.
running() {
    local state
    state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
    [[ $state != Z* ]]
}
# Waits up to 10 s for process PID to end.
wait_gone() {
    for _ in $(seq 1 100); do
        running "$1" || return 0
        sleep 0.1
    done
    return 1
}

failed=0
while read -r name pid; do
    # Ids are reused: only while that id is still the program started.
    if [ -z "$pid" ] || ! running "$pid" ||
        [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != "$name" ]; then
        continue
    fi
    kill "$pid"
    if ! wait_gone "$pid"; then
        kill -KILL "$pid" 2>/dev/null || true
        wait_gone "$pid" || { echo "stop-inn: $name (pid $pid) did not stop" >&2; failed=1; }
    fi
done < "$started"
[ "$failed" -eq 0 ] && rm -f "$started"
exit "$failed"
