#!/usr/bin/env bash
# Builds feedwatch and runs a survey against bundled local news servers, in a
# private network namespace (no root and no network needed), then prints the
# report. It installs nothing where the program's own build dependencies are
# there (scripts/install-deps.sh --program otherwise); the JSON part is shown
# where jq is installed. Usage: bash scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
    bash "$root/scripts/install-deps.sh" --program
    cmake -S "$root" -B "$root/build/demo" -DFEEDWATCH_TESTS=OFF -DFEEDWATCH_SCRIPT_SERVER=ON \
        -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$root/build/demo" -j "$(nproc)" --target feedwatch nntp_script_server >/dev/null
    exec unshare --net --mount --map-root-user bash "$0" --inside
fi

# Inside the namespace: only loopback exists, and /etc/hosts is our own.
ip link set lo up
mount --bind "$root/demo/hosts" /etc/hosts
scratch=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
cp "$root/demo/feedwatch.ini" "$scratch/"
# The servers' scripts are played from the scratch copy, so what they receive
# (the demo login's password included) is written there and goes with it.
cp -r "$root/demo/servers" "$scratch/servers"
servers="$scratch/servers"
# A login for the TLS server that asks for one, in a .netrc only we may read,
# under a HOME of the demo's own; its password is made now.
mkdir "$scratch/home"
(umask 077 && printf 'machine iota.tls.test login demo password %s\n' \
    "$(openssl rand -hex 12)" > "$scratch/home/.netrc")
export HOME="$scratch/home"
# The TLS server's certificate comes from a throwaway authority made now; the
# survey trusts it through SSL_CERT_FILE, as any OpenSSL program would.
bash "$root/tests/support/make-test-pki.sh" "$scratch/pki"
export SSL_CERT_FILE="$scratch/pki/ca.pem"
"$root/build/demo/tests/support/nntp_script_server" --ready "$scratch/ready" \
    127.0.0.2:119="$servers/alpha.script" 127.0.0.3:119="$servers/beta.script" \
    127.0.0.5:119="$servers/delta.script" 127.0.0.6:119="$servers/epsilon.script" \
    ::1:8119="$servers/eta.script" 127.0.0.8:119="$servers/theta.script" \
    --tls "$scratch/pki/server.pem" "$scratch/pki/server.key" \
    127.0.0.7:563="$servers/zeta.script" 127.0.0.9:563="$servers/iota.script" &
server=$!
while [ ! -f "$scratch/ready" ]; do sleep 0.01; done
rm "$scratch/ready"

echo "== feedwatch dialogue (standard output) =="
status=0
(cd "$scratch" && "$root/build/demo/feedwatch") || status=$?
echo
echo "== news.txt (exit status $status) =="
cat "$scratch/news.txt"
echo

# The same survey as data: one JSON document on standard output.
if ! command -v jq >/dev/null; then
    echo "(jq is not installed: apt-get install jq shows the same survey as JSON)"
    exit 0
fi
echo "== feedwatch --json | jq: the first server =="
(cd "$scratch" && "$root/build/demo/feedwatch" --json) > "$scratch/survey.json" || true
jq '.servers[0]' "$scratch/survey.json"
echo "== feedwatch --json | jq: each server's lag per group (- where no date was read) =="
jq -r '.servers[] | .entry as $server | .groups[] | "\($server) \(.name) \(.newest.lag_seconds // "-")"' \
    "$scratch/survey.json"
