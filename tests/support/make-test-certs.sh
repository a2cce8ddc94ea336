#!/bin/sh
# Makes the TLS identities the loopback servers use, into the folder given:
#   ca.pem               a test certificate authority
#   server.pem/.key      127.0.0.1 (subjectAltName IP), signed by that authority
#   untrusted.pem/.key   127.0.0.1 too, self-signed, so no client trusts it
# Run by the build; the results stay in the build tree.
set -eu
out=$1
mkdir -p "$out"
cd "$out"
ec="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
printf '[req]\ndistinguished_name=dn\n[dn]\n' >req.cnf
printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n' >leaf.cnf
# shellcheck disable=SC2086
openssl req -config req.cnf -x509 $ec -days 3650 -subj "/CN=Moxtrel Test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout ca.key -out ca.pem 2>/dev/null
# shellcheck disable=SC2086
openssl req -config req.cnf -new $ec -subj "/CN=127.0.0.1" -keyout server.key -out server.csr 2>/dev/null
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 3650 -extfile leaf.cnf \
  -out server.pem 2>/dev/null
# shellcheck disable=SC2086
openssl req -config req.cnf -x509 $ec -days 3650 -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
  -keyout untrusted.key -out untrusted.pem 2>/dev/null
rm -f server.csr req.cnf leaf.cnf ca.key
