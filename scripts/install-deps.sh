#!/usr/bin/env bash
# Installs, with apt-get, whatever of the build and test tools this machine
# lacks. Needs root when anything is missing.
# Usage: install-deps.sh [--program] [PACKAGE...]
# Beside the packages the build and its tests need (with --program: those the
# program alone needs, and the namespaces of the demo), each PACKAGE named;
# two names stand for
# what differs by release:
#   clang-runtime  the sanitizer and fuzzer runtime of the clang installed
#                  (libclang-rt-N-dev, or libclang-common-N-dev where the
#                  runtime is part of it);
#   inn2           Debian's INN2, installed with its own daemon kept off: the
#                  tests run a private instance of their own.
# Every apt-get waits up to 10 minutes for another one to finish (unattended
# upgrades on a new machine), and a failure shows apt-get's own message.
set -euo pipefail
# inn2-dev: INN's library, whose Date parser the program links; nlohmann-json3-dev:
# the JSON document's writer; libsqlite3-dev: the run history's database; for the
# tests, sqlite3 to read it and chromium-headless-shell, the browser the status
# page is tested in.
packages=(cmake g++ make libssl-dev openssl inn2-dev nlohmann-json3-dev libsqlite3-dev iproute2
    util-linux)
if [ "${1:-}" = --program ]; then
    shift
else
    packages+=(libgtest-dev libgmock-dev sqlite3 chromium-headless-shell python3 time git)
fi
want_clang_runtime=no
for package in "$@"; do
    if [ "$package" = clang-runtime ]; then
        want_clang_runtime=yes
        # Its name is known once clang is there.
        packages+=(clang)
    else
        packages+=("$package")
    fi
done

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qx 'install ok installed'; }
apt_get() {
    local log status=0
    log=$(mktemp)
    DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q "$@" >"$log" 2>&1 ||
        status=$?
    if [ "$status" -ne 0 ]; then
        cat "$log" >&2
        echo "install-deps: apt-get $* failed (status $status)" >&2
    fi
    rm -f "$log"
    return "$status"
}
updated=no
apt_install() {
    [ "$updated" = yes ] || { apt_get update && updated=yes; }
    echo "installing: $*"
    apt_get install "$@"
}
need_root() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages: $*; install them as root (apt-get install $*)" >&2
        exit 1
    fi
}

# INN2's set-up step reads inn.conf for its database path, and refuses one
# that names no domain where the machine's own name has none. /etc/news is
# the operator's: the set-up is given the package's own inn.conf, with a
# domain, in a file of its own (INNCONF), as it would read it on a machine
# with a full name. The package's daemon is not started (policy-rc.d) and
# does not start at boot.
policy=/usr/sbin/policy-rc.d
made_policy=no
scratch=
# shellcheck disable=SC2317
clean_up() {
    [ -z "$scratch" ] || rm -rf "$scratch"
    [ "$made_policy" = no ] || rm -f "$policy"
}
trap clean_up EXIT
install_inn2() {
    scratch=$(mktemp -d)
    [ "$updated" = yes ] || { apt_get update && updated=yes; }
    (cd "$scratch" && apt_get download inn2-inews)
    dpkg-deb --fsys-tarfile "$scratch"/inn2-inews_*.deb |
        tar -xO ./etc/news/inn.conf > "$scratch/inn.conf"
    printf 'domain:                      feedwatch.test\n' >> "$scratch/inn.conf"
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\n# Made by feedwatch install-deps.sh while it installs inn2.\nexit 101\n' \
            > "$policy"
        chmod 755 "$policy"
        made_policy=yes
    fi
    echo "installing: inn2 (its daemon off)"
    INNCONF="$scratch/inn.conf" apt_get install inn2
    if [ -d /run/systemd/system ]; then
        systemctl disable inn2 >/dev/null 2>&1 || true
    else
        update-rc.d inn2 disable >/dev/null 2>&1 || true
    fi
}

# The engines' daemons of the packages installed here are stopped and never
# start at boot: the tests run private instances of their own.
keep_daemons_off() {
    local pair package service
    for pair in nagios4-core:nagios4 icinga2-bin:icinga2 prometheus:prometheus \
        prometheus-node-exporter:prometheus-node-exporter; do
        package=${pair%%:*} service=${pair#*:}
        [[ " $* " == *" $package "* ]] || continue
        if [ -d /run/systemd/system ]; then
            systemctl disable --now "$service" >/dev/null 2>&1 || true
        else
            "/etc/init.d/$service" stop >/dev/null 2>&1 || true
            update-rc.d "$service" disable >/dev/null 2>&1 || true
        fi
    done
}

missing=()
want_inn2=no
for package in "${packages[@]}"; do
    installed "$package" && continue
    if [ "$package" = inn2 ]; then
        want_inn2=yes
    else
        missing+=("$package")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    need_root "${missing[@]}"
    apt_install "${missing[@]}"
    keep_daemons_off "${missing[@]}"
fi
if [ "$want_inn2" = yes ]; then
    need_root inn2
    install_inn2
fi
if [ "$want_clang_runtime" = yes ]; then
    major=$(clang -dumpversion | cut -d. -f1)
    runtime=
    for candidate in "libclang-rt-$major-dev" "libclang-common-$major-dev"; do
        if apt-cache show "$candidate" >/dev/null 2>&1; then
            runtime=$candidate
            break
        fi
    done
    if [ -z "$runtime" ]; then
        echo "install-deps: no runtime package found for clang $major" >&2
        exit 1
    fi
    if ! installed "$runtime"; then
        need_root "$runtime"
        apt_install "$runtime"
    fi
fi
