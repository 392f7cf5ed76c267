#!/usr/bin/env bash
# The program as an operator gets it: a staged `cmake --install` (for /usr,
# and for /usr/local, whose examples must name /usr/local/bin/feedwatch and
# whose unit files are verified against it), the Debian package built by
# cpack and checked by lintian, then installed with dpkg and run end to end
# against a scripted server in a private network namespace, the unit files
# verified against it, and the package purged again.
# Usage: bash tests/package/package_test.sh SCRIPT_SERVER
# Installing needs root; elsewhere that half is skipped, except in CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
script_server=$(realpath "$1")
build="$root/build/test-package"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*" >&2; exit 1; }

version=$(sed -n 's/^project(feedwatch VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

echo "-- build and stage"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFEEDWATCH_TESTS=OFF \
    -DFEEDWATCH_WERROR=ON >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
# The release lays out first the code a survey runs, as listed.
python3 "$root/bench/hot_sections.py" --build "$build" --check "$root/src/hot_sections.txt" ||
    fail "the release did not lay out src/hot_sections.txt first"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
staged=$(cd "$scratch/stage" && find . -type f | sort)
expected="./usr/bin/feedwatch
./usr/share/doc/feedwatch/README.md
./usr/share/doc/feedwatch/changelog.gz
./usr/share/doc/feedwatch/copyright
./usr/share/doc/feedwatch/examples/feedwatch-metrics.conf
./usr/share/doc/feedwatch/examples/feedwatch.ini
./usr/share/doc/feedwatch/examples/feedwatch.service
./usr/share/doc/feedwatch/examples/feedwatch.timer
./usr/share/doc/feedwatch/examples/icinga2/feedwatch.conf
./usr/share/doc/feedwatch/examples/nagios/feedwatch.cfg
./usr/share/feedwatch/feedwatch.schema.json
./usr/share/man/man1/feedwatch.1.gz"
# cron reads /etc/cron.d whatever the prefix, and ignores a name with a dot.
expected=$(printf '%s\n' "./etc/cron.d/feedwatch" "$expected" | sort)
[ "$staged" = "$expected" ] || fail "staged files differ:"$'\n'"$staged"
[ "$("$scratch/stage/usr/bin/feedwatch" --version)" = "feedwatch $version" ] ||
    fail "the staged program is not version $version"
zcat "$scratch/stage/usr/share/man/man1/feedwatch.1.gz" | cmp - "$root/doc/feedwatch.1" ||
    fail "the staged man page is not doc/feedwatch.1"

# Each installed example that runs the program names the installed one.
check_examples() {
    local stage=$1 bin=$2 file found
    for file in "$stage/etc/cron.d/feedwatch" "$stage"/*/share/doc/feedwatch/examples/{*.service,*.conf,nagios/*} \
        "$stage"/*/share/doc/feedwatch/examples/icinga2/*; do
        [ -f "$file" ] || continue
        found=$(grep -o '[^[:space:]"=]*/bin/feedwatch\b' "$file" | sort -u)
        [ "$found" = "$bin" ] || fail "${file#"$stage"} runs ${found:-no feedwatch}, not $bin"
    done
    # The cron line, once its '#' is gone: every hour, as feedwatch, the program installed.
    sed -n 's/^#\([0-9]\)/\1/p' "$stage/etc/cron.d/feedwatch" |
        awk -v bin="$bin" '$6 == "feedwatch" && $7 == bin { found = 1 } END { exit !found }' ||
        fail "the cron line does not run $bin as feedwatch"
}
check_examples "$scratch/stage" /usr/bin/feedwatch

echo "-- installed again: the cron line as the operator turned it on is kept"
cron="$scratch/stage/etc/cron.d/feedwatch"
sed -i 's/^#\([0-9]\)/\1/' "$cron"
cp "$cron" "$scratch/cron.edited"
DESTDIR="$scratch/stage" cmake --install "$build" --prefix /usr >/dev/null
cmp -s "$cron" "$scratch/cron.edited" || fail "a second install did not keep the edited cron file"
# The first install's files are the same again for the package below.
sed -i 's/^\([0-9]\)/#\1/' "$cron"

echo "-- staged under /usr/local: the examples name /usr/local/bin/feedwatch"
DESTDIR="$scratch/local" cmake --install "$build" --prefix /usr/local >/dev/null
[ -x "$scratch/local/usr/local/bin/feedwatch" ] || fail "no /usr/local/bin/feedwatch staged"
check_examples "$scratch/local" /usr/local/bin/feedwatch
# The manual names the files where this prefix put them.
man_paths=$(zcat "$scratch/local/usr/local/share/man/man1/feedwatch.1.gz" |
    grep -o '/usr[^ ]*/\(feedwatch\.schema\.json\|copyright\|examples\)' | sort -u)
[ "$man_paths" = "/usr/local/share/doc/feedwatch/copyright
/usr/local/share/doc/feedwatch/examples
/usr/local/share/feedwatch/feedwatch.schema.json" ] ||
    fail "the /usr/local manual names: $man_paths"
if systemd-analyze --version >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ]; then
    # The staged tree stands in for /usr/local, in a mount namespace of its own.
    unshare --mount bash -c '
        mount --bind "$1/usr/local" /usr/local
        systemd-analyze verify "$1"/usr/local/share/doc/feedwatch/examples/feedwatch.{service,timer}
    ' _ "$scratch/local" || fail "systemd-analyze verify of the /usr/local unit"
    # And with metrics turned on by the drop-in.
    mkdir -p "$scratch/units/feedwatch.service.d"
    cp "$scratch"/local/usr/local/share/doc/feedwatch/examples/feedwatch.{service,timer} \
        "$scratch/units/"
    cp "$scratch/local/usr/local/share/doc/feedwatch/examples/feedwatch-metrics.conf" \
        "$scratch/units/feedwatch.service.d/metrics.conf"
    unshare --mount bash -c '
        mount --bind "$1/usr/local" /usr/local
        SYSTEMD_UNIT_PATH="$2:" systemd-analyze verify "$2/feedwatch.service"
    ' _ "$scratch/local" "$scratch/units" || fail "systemd-analyze verify with the metrics drop-in"
else
    [ -z "${CI:-}" ] || fail "systemd-analyze and root are needed to verify the units"
    echo "systemd-analyze or root missing: the /usr/local unit files are not verified"
fi

echo "-- package and lint"
deb="$build/feedwatch_${version}_amd64.deb"
rm -f "$deb"
(cd "$build" && cpack >/dev/null)
[ -f "$deb" ] || fail "cpack made no $deb"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in *libstdc++6*) ;;
    *) fail "shared-library dependencies missing: $depends" ;;
esac
# Loaded by name, for TLS and for --history alone: dependencies all the same.
case "$depends" in *libssl3*) ;;
    *) fail "the TLS library is not a dependency: $depends" ;;
esac
case "$depends" in *libsqlite3-0*) ;;
    *) fail "the history's library is not a dependency: $depends" ;;
esac
lintian --fail-on error --suppress-tags binary-has-unneeded-section "$deb" 2>&1 |
    grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

if [ "$(id -u)" -ne 0 ]; then
    [ -z "${CI:-}" ] || fail "installing the package needs root"
    echo "-- not root: the package is not installed"
    exit 0
fi
if dpkg -s feedwatch >/dev/null 2>&1; then
    fail "a feedwatch package is installed already; remove it first"
fi

echo "-- install and run"
[ "$(dpkg-deb -f "$deb" Package)" = feedwatch ] || fail "the package is not feedwatch"
dpkg-deb -I "$deb" conffiles | grep -qx /etc/cron.d/feedwatch ||
    fail "/etc/cron.d/feedwatch is not a conffile of the package"
[ ! -e /etc/cron.d/feedwatch ] || fail "/etc/cron.d/feedwatch is there already; remove it first"
dpkg -i "$deb" >/dev/null
# Purged, conffiles and all: the machine as it was.
trap 'dpkg -P feedwatch >/dev/null; rm -rf "$scratch"' EXIT
[ -f /etc/cron.d/feedwatch ] || fail "the package did not install /etc/cron.d/feedwatch"
[ "$(command -v feedwatch)" = /usr/bin/feedwatch ] || fail "feedwatch is not /usr/bin/feedwatch"
man -w feedwatch | grep -q '^/usr/share/man/man1/feedwatch.1.gz$' || fail "man feedwatch not found"

mkdir "$scratch/work"
printf '[Hosts]\n127.0.0.1\n[Groups]\nmisc.test\nalt.test\n' > "$scratch/work/feedwatch.ini"
cat > "$scratch/server.script" <<'SCRIPT'
send 200 installed test server\r\n
read
send 211 3 1 3 misc.test\r\n
read
send 223 3 <3@test> status\r\n
read
send 221 3 <3@test> head\r\nFrom: a@test\r\nDate: Mon, 12 Jan 98 10:15:00 GMT\r\n.\r\n
read
send 411 no such group\r\n
read
SCRIPT
unshare --net --mount bash -c '
    set -e
    ip link set lo up
    "$1" --ready "$2/ready" 127.0.0.1:119="$2/server.script" & server=$!
    while [ ! -f "$2/ready" ]; do sleep 0.01; done
    cd "$2/work" && /usr/bin/feedwatch > ../console; echo $? > ../status
    kill $server; wait $server || true
' _ "$script_server" "$scratch"
[ "$(cat "$scratch/status")" = 0 ] || fail "the installed program exited $(cat "$scratch/status")"
printf -v report '%s\n%s' \
    "               Host               | misc.test                           | alt.test                            " \
    "127.0.0.1             posting ok  |    3,  Mon, 12 Jan 98 10:15:00 GMT  |    Absent                           "
[ "$(cat "$scratch/work/news.txt"; echo x)" = "${report}x" ] ||
    fail "news.txt differs:"$'\n'"$(cat "$scratch/work/news.txt")"
grep -qx 'Connecting to 127.0.0.1' "$scratch/console" || fail "no dialogue on the console"

echo "-- unit files"
if systemd-analyze --version >/dev/null 2>&1; then
    systemd-analyze verify /usr/share/doc/feedwatch/examples/feedwatch.service \
        /usr/share/doc/feedwatch/examples/feedwatch.timer || fail "systemd-analyze verify"
else
    echo "systemd-analyze is not here: unit files not verified"
fi

echo "-- purge"
dpkg -P feedwatch >/dev/null
trap 'rm -rf "$scratch"' EXIT
[ ! -e /usr/bin/feedwatch ] || fail "dpkg -P left /usr/bin/feedwatch"
[ ! -e /etc/cron.d/feedwatch ] || fail "dpkg -P left /etc/cron.d/feedwatch"
echo "package test passed"
