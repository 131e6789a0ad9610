#!/usr/bin/env bash
# make-certs.sh DIR: a test CA made for this run (ca.pem), a server certificate for 127.0.0.1 and
# localhost signed by it (server.pem, server-key.pem), and a second CA that signed nothing
# (other-ca.pem) for the refusal tests. EC keys keep this fast enough to run per test process.
set -euo pipefail
d=$1
mkdir -p "$d"
cd "$d"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
for ca in ca other-ca; do
  openssl req -x509 "${ec[@]}" -keyout "$ca-key.pem" -out "$ca.pem" -days 2 \
    -subj "/CN=Ostrel update test $ca" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
done
openssl req "${ec[@]}" -keyout server-key.pem -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
