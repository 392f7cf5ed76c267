#!/usr/bin/env bash
# Builds feedwatch and runs a survey against bundled local news servers, in a
# private network namespace (no root and no network needed), then prints the
# report and the same survey as JSON. It installs nothing: what the build
# lacks is named, for scripts/install-deps.sh --program to install; the JSON
# part is shown where jq is installed. Usage: bash scripts/demo.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ "${1:-}" != --inside ]; then
    missing=()
    for package in cmake g++ make libssl-dev openssl inn2-dev nlohmann-json3-dev libsqlite3-dev \
        iproute2 util-linux; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -qx 'install ok installed' ||
            missing+=("$package")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "demo: the build needs ${missing[*]}; as root: bash scripts/install-deps.sh --program" >&2
        exit 1
    fi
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
# The servers' clocks are ours: their DATE says now.
sed -i "s/@NOW@/$(date -u +%Y%m%d%H%M%S)/" "$servers"/*.script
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
# The servers answer by command: the JSON run (which also asks DATE, OVER
# and STAT <message-id>) finds what the plain run found.
(cd "$scratch" && "$root/build/demo/feedwatch" --json --output news-json.txt) \
    > "$scratch/survey.json" || true
jq '.servers[0]' "$scratch/survey.json"
if cmp -s "$scratch/news.txt" "$scratch/news-json.txt"; then
    echo "== the JSON run's news.txt is the plain run's =="
else
    echo "demo: the JSON run's news.txt differs from the plain run's:" >&2
    diff "$scratch/news.txt" "$scratch/news-json.txt" >&2 || true
    exit 1
fi
echo "== feedwatch --json | jq: each server's lag per group (- where no date was read) =="
jq -r '.servers[] | .entry as $server | .groups[] | "\($server) \(.name) \(.newest.lag_seconds // "-")"' \
    "$scratch/survey.json"
