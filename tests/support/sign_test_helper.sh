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
"$(dirname "$0")/make_code_signing_cert.sh" "$work" "Fetchwell Test Signing Root" \
  "/O=Microsoft Corporation/CN=Microsoft Corporation" 3650
osslsigncode sign -certs "$work/signer.pem" -ac "$work/root.pem" -key "$work/signer.key" -h sha256 \
  -in "$helper" -out "$work/signed.exe" >/dev/null
openssl x509 -in "$work/root.pem" -outform der -out "$work/root.cer"
mv "$work/signed.exe" "$out/fetchwell_test_helper_signed.exe"
mv "$work/root.cer" "$out/fetchwell_test_signing_root.cer"
