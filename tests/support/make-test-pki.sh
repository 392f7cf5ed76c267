#!/usr/bin/env bash
# Makes a throwaway certificate authority and server certificates in DIR, for
# tests and the demo only; nothing made here is ever committed.
#   ca.pem                 the authority the client is told to trust
#   server.key             the one key of every server certificate below
#   server.pem             for news.tls.test, *.tls.test, localhost, 127.0.0.1,
#                          127.0.0.8, ::1; 30 days
#   ending.pem             as server.pem, for two days only
#   wronghost.pem          for other.test only
#   otheraddress.pem       for 177.0.0.1 and 127.0.0.10 only: what 0177.0.0.1 and
#                          127.0.0.010 read as when taken for decimal
#   expired.pem            as server.pem, expired yesterday
#   untrusted.pem          as server.pem, from an authority nobody trusts
# Usage: make-test-pki.sh DIR
set -euo pipefail
dir=${1:?usage: make-test-pki.sh DIR}
mkdir -p "$dir"
cd "$dir"
[ -f server.pem ] && exit 0
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
authority() { # NAME SUBJECT
    key "$1.key"
    openssl req -x509 -new -key "$1.key" -out "$1.pem" -days 60 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign 2>/dev/null
}
issue() { # OUT AUTHORITY DAYS SAN
    printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$4" > "$1.ext"
    openssl x509 -req -in server.csr -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days "$3" \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
    rm -f "$1.ext"
}
authority ca "feedwatch test CA"
authority other-ca "nobody's CA"
key server.key
openssl req -new -key server.key -out server.csr -subj "/CN=news.tls.test" 2>/dev/null
names="DNS:news.tls.test,DNS:*.tls.test,DNS:localhost,IP:127.0.0.1,IP:127.0.0.8,IP:::1"
issue wronghost ca 2 "DNS:other.test"
issue otheraddress ca 2 "IP:177.0.0.1,IP:127.0.0.10"
issue expired ca -1 "$names"
issue untrusted other-ca 2 "$names"
issue ending ca 2 "$names"
issue server ca 30 "$names"
rm -f server.csr ./*.srl
chmod 644 ./*.pem server.key
