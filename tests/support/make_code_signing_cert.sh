#!/usr/bin/env bash
# Makes a throwaway root and, below it, a code-signing certificate for a test:
# DIR/root.pem, root.key, signer.pem, signer.key (keys unencrypted, made here
# and never kept).
# Usage: make_code_signing_cert.sh DIR ROOT_NAME SIGNER_SUBJECT DAYS
set -euo pipefail
dir=$1 root_name=$2 signer_subject=$3 days=$4
cat >"$dir/openssl.cnf" <<'CNF'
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
openssl req -x509 -newkey rsa:2048 -nodes -days "$days" -subj "/CN=$root_name" \
  -config "$dir/openssl.cnf" -extensions root -keyout "$dir/root.key" -out "$dir/root.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "$signer_subject" \
  -config "$dir/openssl.cnf" -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null
openssl x509 -req -days "$days" -in "$dir/signer.csr" -CA "$dir/root.pem" -CAkey "$dir/root.key" \
  -CAcreateserial -extfile "$dir/openssl.cnf" -extensions signer -out "$dir/signer.pem" 2>/dev/null
