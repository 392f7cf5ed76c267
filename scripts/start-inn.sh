#!/usr/bin/env bash
# Starts a private INN2 news server whose every file lives under DIR: its own
# inn.conf (DIR/etc/inn.conf, named to every INN program by INNCONF), its
# spool, database, logs and control sockets; only INN's programs are the
# installed ones. Nothing under /etc/news is read or written, and a news
# server already running is not touched.
#
# It runs only inside a network namespace of its own (one with no interface
# but loopback, as `unshare --net` makes), where it binds 119 and 563 without
# meeting the machine's:
#   innd on 127.0.0.1:119 and [::1]:119, where ::1 is a feeding peer, so innd
#     greets it in transit mode and wants MODE READER before GROUP;
#   nnrpd serving TLS from the first byte on 127.0.0.1:563 and [::1]:563,
#     with a throwaway certificate authority made now (DIR/tls/ca.pem is what
#     a client must trust);
#   nnrpd, TLS too, on 127.0.0.1:8563, letting only a logged-in reader read:
#     user "reader", whose password is made now (DIR/login/password, root's
#     alone).
# With ADDRESS (another of 127.0.0.0/8), one of several servers that feed
# each other instead: innd alone, on ADDRESS:119 only, named after ADDRESS in
# Path, connecting from ADDRESS; serving readers also while throttled. It
# takes articles by NNTP from each address of FED_BY and writes every article
# of local.* and feedwatch.* to a batch file for each address of FEEDS
# (DIR/spool/outgoing/PEER), which `ctlinnd flush PEER` then `innxmit PEER
# DIR/spool/outgoing/PEER`, run as news, sends, as nntpsend does. Nothing of
# it answers on 127.0.0.1, the readers' own address.
# What it starts is written to DIR/started (name and process id), for
# scripts/stop-inn.sh DIR to stop. Needs root (INN's programs run as news).
# Usage: start-inn.sh DIR [ADDRESS]      (DIR empty or missing)
#        FEEDS and FED_BY: blank-separated addresses, with ADDRESS only
# Exits 77 when it cannot run here (not root, INN2 not installed).
set -euo pipefail
if [ $# -ne 1 ] && [ $# -ne 2 ]; then
    echo "usage: start-inn.sh DIR [ADDRESS]" >&2
    exit 2
fi
dir=$1
address=${2:-}
if [ -n "$address" ] && ! [[ $address =~ ^127\.[0-9]+\.[0-9]+\.[0-9]+$ ]]; then
    echo "start-inn: $address is no loopback address" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
bin=/usr/lib/news/bin
if [ "$(id -u)" -ne 0 ]; then
    echo "start-inn: not root, so INN2's programs cannot run as news here" >&2
    exit 77
fi
if [ ! -x "$bin/innd" ] || [ ! -x "$bin/nnrpd" ]; then
    echo "start-inn: INN2 is not installed (scripts/install-deps.sh inn2 installs it)" >&2
    exit 77
fi
# A namespace of its own has no address but loopback's.
if [ -n "$(ip -o address show scope global)" ] ||
    ip -o link show up | awk -F': ' '{ print $2 }' | grep -qvx lo; then
    echo "start-inn: this network namespace reaches beyond loopback;" \
        "run it inside one of its own (unshare --net)" >&2
    exit 1
fi
ip link set lo up

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
for sub in etc db run spool/articles spool/overview spool/incoming/tmp spool/outgoing \
    spool/archive log filter http tls login; do
    mkdir -p "$dir/$sub"
done
export INNCONF=$dir/etc/inn.conf
if [ -n "$address" ]; then
    name=inn-${address//./-}.feedwatch.test
    listen="bindaddress:                 $address

sourceaddress:               $address
readerswhenstopped:          true"
    server=$address
else
    name=feedwatch.test
    listen="bindaddress:                 127.0.0.1
bindaddress6:                \"::1\"
readerswhenstopped:          false"
    server=127.0.0.1
fi
cat > "$INNCONF" <<CONF
# A private INN2 for the feedwatch tests: every path is under $dir.
domain:                      feedwatch.test
pathhost:                    $name
server:                      $server
organization:                "feedwatch tests"
$listen
port:                        119
runasuser:                   news
runasgroup:                  news
mta:                         "/bin/true %s"
mailcmd:                     /bin/true
ovmethod:                    tradindexed
hismethod:                   hisv6
enableoverview:              true
wireformat:                  true
storeonxref:                 true
nnrpdcheckart:               true
doinnwatch:                  false
logsitename:                 false
pgpverify:                   false
docancels:                   none
htmlstatus:                  false
maxconnections:              50
# A busy test machine is no reason to turn readers away.
nnrpdloadlimit:              0
tlscertfile:                 $dir/tls/server.pem
tlskeyfile:                  $dir/tls/server.key
tlscapath:                   $dir/tls
pathnews:                    $dir
pathbin:                     $bin
pathcontrol:                 $bin/control
pathfilter:                  $dir/filter
pathetc:                     $dir/etc
pathdb:                      $dir/db
pathrun:                     $dir/run
pathlog:                     $dir/log
pathhttp:                    $dir/http
pathspool:                   $dir/spool
patharticles:                $dir/spool/articles
pathoverview:                $dir/spool/overview
pathincoming:                $dir/spool/incoming
pathtmp:                     $dir/spool/incoming/tmp
pathoutgoing:                $dir/spool/outgoing
patharchive:                 $dir/spool/archive
CONF
if [ -n "$address" ]; then
    echo 'ME:*::' > "$dir/etc/newsfeeds"
    : > "$dir/etc/incoming.conf"
    for peer in ${FEEDS:-}; do
        # A batch file of its own, spool/outgoing/ADDRESS, for innxmit.
        printf '%s/%s:local.*,feedwatch.*:Tf,Wnm:%s\n' "$peer" "inn-${peer//./-}.feedwatch.test" \
            "$peer" >> "$dir/etc/newsfeeds"
    done
    for peer in ${FED_BY:-}; do
        printf 'peer %s {\n    hostname: "%s"\n}\n' "inn-${peer//./-}" "$peer" \
            >> "$dir/etc/incoming.conf"
    done
else
    cat > "$dir/etc/newsfeeds" <<'CONF'
ME:*::
CONF
    # ::1 is a feeding peer (transit mode); 127.0.0.1 stays a reader.
    cat > "$dir/etc/incoming.conf" <<'CONF'
peer feeder {
    hostname: "::1"
}
CONF
fi
# A server of several reads its own posts from its own address.
readers="localhost, 127.0.0.1, ::1${address:+, $address}"
cat > "$dir/etc/readers.conf" <<CONF
auth "local" {
    hosts: "$readers"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "*"
    access: RPA
}
CONF
cat > "$dir/etc/storage.conf" <<'CONF'
method tradspool {
    newsgroups: *
    class: 0
}
CONF
: > "$dir/etc/moderators"
: > "$dir/etc/distrib.pats"
: > "$dir/etc/expire.ctl"
printf '%s 0000000000 0000000001 n\n' control control.cancel junk > "$dir/db/active"
: > "$dir/db/active.times"
: > "$dir/db/newsgroups"
: > "$dir/db/history"
chown -R news:news "$dir"
su news -s /bin/sh -c "INNCONF='$INNCONF' $bin/makedbz -i -o"

started=$dir/started
: > "$started"
port_open() { (exec 3<>"/dev/tcp/$server/$1") 2>/dev/null; }
# The process listening on PORT (TCP), for the state file.
listener_pid() {
    ss -Hltnp "src $server:$1" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2
}
# Waits up to 10 s for WHO to listen on PORT, then notes it as started.
wait_for_port() {
    for _ in $(seq 1 100); do
        if port_open "$1"; then
            echo "$2 $(listener_pid "$1")" >> "$started"
            return 0
        fi
        sleep 0.1
    done
    echo "start-inn: $2 did not start listening on port $1 (its log: $dir/log)" >&2
    exit 1
}

"$bin/innd"
wait_for_port 119 innd
if [ -n "$address" ]; then
    echo "start-inn: innd listens on $address:119 (INNCONF=$INNCONF)"
    exit 0
fi
echo "start-inn: innd listens on 127.0.0.1:119 and [::1]:119 (INNCONF=$INNCONF)"

bash "$root/tests/support/make-test-pki.sh" "$dir/tls"
# The key is the server's alone.
chown news:news "$dir/tls/server.key"
chmod 600 "$dir/tls/server.key"
"$bin/nnrpd" -D -b 127.0.0.1 -6 ::1 -p 563 -S
wait_for_port 563 nnrpd
echo "start-inn: nnrpd serves TLS on port 563 (trust $dir/tls/ca.pem)"

login=$dir/login
(umask 077 && openssl rand -hex 16 > "$login/password")
# ckpasswd runs as news and reads the hashed form only.
printf 'reader:%s\n' "$(openssl passwd -5 -stdin < "$login/password")" > "$login/passwd"
chown news:news "$login/passwd"
chmod 600 "$login/passwd"
cat > "$login/readers.conf" <<CONF
auth "login" {
    hosts: "*"
    auth: "ckpasswd -f $login/passwd"
}
access "login" {
    users: "reader"
    newsgroups: "*"
    access: R
}
CONF
"$bin/nnrpd" -D -b 127.0.0.1 -p 8563 -S -c "$login/readers.conf"
wait_for_port 8563 "nnrpd"
echo "start-inn: nnrpd serves logged-in readers over TLS on 127.0.0.1:8563"
