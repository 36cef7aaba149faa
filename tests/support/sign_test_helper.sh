#!/usr/bin/env bash
# Signs a copy of the test helper with a certificate made up here: a root of
# our own and below it a code-signing certificate named "Microsoft
# Corporation". A signature whose signer only bears that name must not pass
# for Microsoft's. Writes OUT_DIR/fetchwell_test_helper_signed.exe and the
# root as OUT_DIR/fetchwell_test_signing_root.cer (DER), which a test trusts.
# Usage: sign_test_helper.sh HELPER.exe OUT_DIR
set -euo pipefail
helper=$1 out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/openssl.cnf" <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey rsa:2048 -nodes -days 3650 -subj "/CN=Fetchwell Test Signing Root" \
  -config "$work/openssl.cnf" -extensions root -keyout "$work/root.key" -out "$work/root.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/O=Microsoft Corporation/CN=Microsoft Corporation" \
  -config "$work/openssl.cnf" -keyout "$work/signer.key" -out "$work/signer.csr" 2>/dev/null
openssl x509 -req -days 3650 -in "$work/signer.csr" -CA "$work/root.pem" -CAkey "$work/root.key" \
  -CAcreateserial -extfile "$work/openssl.cnf" -extensions signer -out "$work/signer.pem" 2>/dev/null
osslsigncode sign -certs "$work/signer.pem" -ac "$work/root.pem" -key "$work/signer.key" -h sha256 \
  -in "$helper" -out "$work/signed.exe" >/dev/null
openssl x509 -in "$work/root.pem" -outform der -out "$work/root.cer"
mv "$work/signed.exe" "$out/fetchwell_test_helper_signed.exe"
mv "$work/root.cer" "$out/fetchwell_test_signing_root.cer"
