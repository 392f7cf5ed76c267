#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools this machine
# lacks. Needs root when anything is missing.
set -euo pipefail
# inn2-dev: INN's library, whose Date parser the program links; nlohmann-json3-dev:
# the JSON document's writer; libsqlite3-dev: the run history's database, sqlite3 for
# the tests that read it; chromium-headless-shell: the browser the status page is tested in.
packages=(cmake g++ make libssl-dev openssl inn2-dev nlohmann-json3-dev libgtest-dev libgmock-dev
    libsqlite3-dev sqlite3 chromium-headless-shell iproute2 util-linux python3 time git "$@")
missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]}; install them as root (apt-get install ${missing[*]})" >&2
    exit 1
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
# The daemons of the monitoring engines installed here for the tests are
# stopped and never start at boot: the tests run private instances of their own.
for pair in nagios4-core:nagios4 icinga2-bin:icinga2 prometheus:prometheus \
    prometheus-node-exporter:prometheus-node-exporter; do
    package=${pair%%:*} service=${pair#*:}
    [[ " ${missing[*]} " == *" $package "* ]] || continue
    if [ -d /run/systemd/system ]; then
        systemctl disable --now "$service" >/dev/null 2>&1 || true
    else
        "/etc/init.d/$service" stop >/dev/null 2>&1 || true
        update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
done
