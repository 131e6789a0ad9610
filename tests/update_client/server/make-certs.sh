#!/usr/bin/env bash
# make-certs.sh DIR [ec|rsa]: a test CA made for this run (ca.pem), a server certificate for
# 127.0.0.1 and localhost signed by it (server.pem, server-key.pem), and a second CA that signed
# nothing (other-ca.pem) for the refusal tests. EC keys (the default) keep this fast enough to run
# per test process. Wine's certificate check refuses an ECDSA signature whose r or s is shorter than
# 32 bytes (about one certificate in a hundred), so clients under Wine are given RSA keys.
set -euo pipefail
d=$1
kind=${2:-ec}
mkdir -p "$d"
cd "$d"
case $kind in
  ec) key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes) ;;
  rsa) key=(-newkey rsa:2048 -nodes) ;;
  *) echo "make-certs.sh: unknown key kind $kind" >&2; exit 2 ;;
esac
for ca in ca other-ca; do
  openssl req -x509 "${key[@]}" -keyout "$ca-key.pem" -out "$ca.pem" -days 2 \
    -subj "/CN=Ostrel update test $ca" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
done
openssl req "${key[@]}" -keyout server-key.pem -out server.csr -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca-key.pem -CAcreateserial -days 2 \
  -extfile server.ext -out server.pem 2>/dev/null
