#!/usr/bin/env bash
# Installs Debian's INN2 news server if needed, configures it for local
# reading and posting on 127.0.0.1 port 119 (and ::1; it listens on loopback
# addresses only), and starts it; then starts nnrpd
# serving TLS from the first byte on port 563 (127.0.0.1 and ::1) with a
# throwaway certificate authority made now in /etc/news/feedwatch-tls (its
# ca.pem is what a client must trust). ::1 is listed as a feeding peer, so
# innd greets it in transit mode and wants MODE READER before GROUP. A second
# nnrpd on 127.0.0.1:8563, TLS too, lets only a logged-in reader read: user
# "reader", whose password is made now and kept, root's alone, in
# /etc/news/feedwatch-login/password. Needs root.
# What it starts is written to $INN_STATE (innd, and the nnrpds by process id),
# for scripts/stop-inn.sh to stop that and nothing else.
# Exits 77 when it cannot run here (not root).
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
    echo "start-inn: not root, so INN2 cannot be installed or started here" >&2
    exit 77
fi

root=$(cd "$(dirname "$0")/.." && pwd)
# Kept until stop-inn.sh has stopped what it names; gone at a reboot.
INN_STATE=/run/feedwatch-tests/inn.started
mkdir -p "$(dirname "$INN_STATE")"
touch "$INN_STATE"
innd_running() { pgrep -x innd >/dev/null; }
innd_was_running=no
innd_running && innd_was_running=yes
# The process listening on PORT (TCP), for the state file.
listener_pid() {
    ss -Hltnp "sport = :$1" | grep -o 'pid=[0-9]*' | head -1 | cut -d= -f2
}
note_started() {
    grep -qxF "$1" "$INN_STATE" || echo "$1" >> "$INN_STATE"
}
# innd counts as ours when it was not running before this script: started
# here, or by the package's own set-up below.
note_innd() {
    if [ "$innd_was_running" = no ] && innd_running; then
        note_started innd
    fi
}
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/${1:-119}") 2>/dev/null; }
# Waits up to 10 s for a server to listen on PORT; fails naming WHO otherwise.
wait_for_port() {
    for _ in $(seq 1 100); do
        port_open "$1" && return 0
        sleep 0.1
    done
    echo "start-inn: $2 did not start listening on port $1" >&2
    exit 1
}

start_tls_reader() {
    port_open 563 && return 0
    local tls=/etc/news/feedwatch-tls
    rm -rf "$tls"
    bash "$root/tests/support/make-test-pki.sh" "$tls"
    # The key is the server's alone.
    chown news:news "$tls/server.key"
    chmod 600 "$tls/server.key"
    sed -i -E "s|^#?tlscertfile:.*|tlscertfile:                 $tls/server.pem|;
               s|^#?tlskeyfile:.*|tlskeyfile:                  $tls/server.key|;
               s|^#?tlscapath:.*|tlscapath:                   $tls|" /etc/news/inn.conf
    # Loopback only: no reader on any other interface of this machine.
    /usr/lib/news/bin/nnrpd -D -b 127.0.0.1 -6 ::1 -p 563 -S
    wait_for_port 563 nnrpd
    note_started "nnrpd $(listener_pid 563)"
    echo "start-inn: nnrpd serves TLS on port 563 (trust $tls/ca.pem)"
}

start_login_reader() {
    port_open 8563 && return 0
    local login=/etc/news/feedwatch-login
    rm -rf "$login"
    mkdir -m 755 "$login"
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
    /usr/lib/news/bin/nnrpd -D -b 127.0.0.1 -p 8563 -S -c "$login/readers.conf"
    wait_for_port 8563 "the login nnrpd"
    note_started "nnrpd $(listener_pid 8563)"
    echo "start-inn: nnrpd serves logged-in readers over TLS on 127.0.0.1:8563"
}

# ::1 is a feeding peer (transit mode); 127.0.0.1 stays a reader.
make_ipv6_a_peer() {
    sed -i -E 's/hostname:( *)"(localhost, 127.0.0.1, ::1|feeder.invalid)"/hostname:\1"::1"/' \
        /etc/news/incoming.conf
}

if port_open; then
    make_ipv6_a_peer
    ctlinnd -t 30 reload incoming.conf 'feedwatch tests' >/dev/null
    start_tls_reader
    start_login_reader
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
conf=/etc/news/inn.conf
status=$(dpkg-query -W -f='${Status}' inn2 2>/dev/null || true)
if [ "$status" != "install ok installed" ]; then
    # Its set-up step fails until inn.conf names a domain: let it fail, set
    # that, then finish the set-up below.
    apt-get update -qq
    apt-get install -y -qq inn2 >/dev/null 2>&1 || true
fi
if [ ! -f "$conf" ]; then
    # inn.conf comes with inn2-inews; bring it back if it was deleted.
    apt-get install -y -qq --reinstall -o Dpkg::Options::=--force-confmiss inn2-inews \
        >/dev/null 2>&1 || true
fi
if [ ! -f "$conf" ]; then
    echo "start-inn: INN2 did not install ($conf is missing)" >&2
    exit 1
fi
sed -i -E 's/^#?domain:.*/domain:                      feedwatch.test/;
           s/^pathhost:.*/pathhost:                    feedwatch.test/;
           s/^#?server:.*/server:                      127.0.0.1/' "$conf"
# innd listens on the loopback addresses only (an address with colons is
# quoted in inn.conf).
for key in "bindaddress 127.0.0.1" "bindaddress6 \"::1\""; do
    set -- $key
    if grep -qE "^#?$1:" "$conf"; then
        sed -i -E "s/^#?$1:.*/$(printf '%-29s' "$1:")$2/" "$conf"
    else
        printf '%-29s%s\n' "$1:" "$2" >> "$conf"
    fi
done
dpkg --configure -a >/dev/null
if [ "$status" != "install ok installed" ]; then
    # Installed for the tests: no news server starts at the next boot.
    if [ -d /run/systemd/system ]; then
        systemctl disable inn2 >/dev/null 2>&1 || true
    else
        update-rc.d inn2 disable >/dev/null 2>&1 || true
    fi
fi

# Out of the box every local address is a feeding peer and is refused reader
# commands ("401 MODE-READER"): keep that for ::1 alone.
make_ipv6_a_peer

if ! innd_running; then
    su news -s /bin/sh -c /usr/lib/news/bin/rc.news >/dev/null 2>&1 || true
fi
wait_for_port 119 innd
note_innd
ctlinnd -t 30 reload incoming.conf 'feedwatch tests' >/dev/null
echo "start-inn: INN2 is listening on 127.0.0.1:119 and [::1]:119"
start_tls_reader
start_login_reader
