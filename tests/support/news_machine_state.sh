#!/usr/bin/env bash
# Prints what the tests must leave as they found it on a news server's
# machine: every entry under /etc/news (or ETC) with its type, mode, owner and
# content (a file's SHA-256, a link's target), and every INN daemon running
# in this PID namespace, by process id, name and start time. Two snapshots
# that differ show what changed.
# Usage: news_machine_state.sh [ETC]
set -euo pipefail
etc=${1:-/etc/news}
echo "== $etc"
if [ -e "$etc" ]; then
    (
        cd "$etc"
        find . -printf '%y %m %u:%g %p\n' | sort
        find . -type f -exec sha256sum {} + | sort -k2
        find . -type l -printf '%p -> %l\n' | sort
    )
else
    echo "(missing)"
fi
echo "== INN daemons"
# Those of this PID namespace (a test's private ones live in namespaces of
# their own), by process id, name and start time (a daemon may rewrite its
# command line); one that ended and waits to be reaped (state Z) runs no more.
own_namespace=$(readlink /proc/self/ns/pid)
ps -eo stat=,pid=,comm=,lstart= |
    awk '$1 !~ /^Z/ && $3 ~ /^(innd|nnrpd|innfeed|innwatch|controlchan|actsyncd|ovdb_server|ovsqlite-serv)$/ {
        sub(/^[^ ]+ +/, ""); print }' |
    while read -r pid rest; do
        if [ "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" = "$own_namespace" ]; then
            echo "$pid $rest"
        fi
    done | sort -n
