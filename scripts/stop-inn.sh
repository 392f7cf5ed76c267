#!/usr/bin/env bash
# Stops what scripts/start-inn.sh started, as its state file names it: each
# nnrpd by its process id, and innd (with what rc.news started beside it) the
# way INN stops itself. Anything that was running before is left alone.
# Safe to run more than once, and when nothing was started.
set -euo pipefail
INN_STATE=/run/feedwatch-tests/inn.started
[ -f "$INN_STATE" ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "stop-inn: not root, so what start-inn started cannot be stopped" >&2
    exit 1
fi

# Waits up to 10 s for process PID to end.
wait_gone() {
    for _ in $(seq 1 100); do
        kill -0 "$1" 2>/dev/null || return 0
        sleep 0.1
    done
    return 1
}

failed=0
while read -r what pid; do
    case $what in
    nnrpd)
        # Only while that id is still an nnrpd: ids are reused.
        if [ -n "$pid" ] && [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = nnrpd ]; then
            kill "$pid"
            wait_gone "$pid" || { kill -KILL "$pid" 2>/dev/null || true; }
        fi
        ;;
    innd)
        innd_pid=$(cat /run/news/innd.pid 2>/dev/null || pgrep -x innd || true)
        if [ -n "$innd_pid" ]; then
            su news -s /bin/sh -c '/usr/lib/news/bin/rc.news stop' >/dev/null 2>&1 || true
            if ! wait_gone "$innd_pid"; then
                echo "stop-inn: innd (pid $innd_pid) did not stop" >&2
                failed=1
            fi
        fi
        ;;
    esac
done < "$INN_STATE"
[ "$failed" -eq 0 ] && rm -f "$INN_STATE"
exit "$failed"
