#!/usr/bin/env bash
# scripts/sign-windows with a certificate made for this run (a root of its
# own and a code-signing certificate below it; no key is kept anywhere):
# both programs and the MSI signed from a PKCS#12 file, a PEM key signed
# again, each verified by osslsigncode against that root; a changed byte
# fails verification; a wrong passphrase fails and leaves the file as it
# was; the passphrase never shows in the output; the signed tool still runs.
# Usage: sign_windows.sh SIGN_WINDOWS STAGE MAKE_MSI VERSION ARCH PRODUCT PUBLISHER WINE_RUN PREFIX
set -euo pipefail
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
sign=$1 stage=$2 make_msi=$3 version=$4 arch=$5 product=$6 publisher=$7 wine_run=$8
export FETCHWELL_WINEPREFIX=$9
for tool in osslsigncode openssl wixl; do
  command -v $tool >/dev/null || { echo "$tool is not installed: skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# The root and the signer, the signer's key encrypted.
passphrase="test-$RANDOM-$RANDOM-passphrase"
"$(dirname "$0")/../support/make_code_signing_cert.sh" "$work" "Fetchwell Test Release Root" \
  "/O=$publisher/CN=$publisher Test Signing" 30
cat "$work/signer.pem" "$work/root.pem" >"$work/chain.pem"
printf '%s' "$passphrase" >"$work/pass"
openssl pkey -in "$work/signer.key" -aes256 -passout file:"$work/pass" -out "$work/signer-encrypted.key"
openssl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/root.pem" \
  -passout file:"$work/pass" -out "$work/signer.p12"
rm "$work/signer.key" "$work/root.key"

verify() { osslsigncode verify -CAfile "$work/root.pem" -in "$1" >"$work/verify.out" 2>&1; }
# flip FILE: one byte in the middle changed.
flip() {
  local offset byte
  offset=$(($(stat -c %s "$1") / 2))
  byte=$(od -An -tu1 -j "$offset" -N1 "$1" | tr -d ' ')
  printf "$(printf '\\%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
}

mkdir "$work/out"
cp "$stage/Fetchwell.exe" "$stage/fetchwell-cli.exe" "$work/out/"
files=("$work/out/Fetchwell.exe" "$work/out/fetchwell-cli.exe")
for file in "${files[@]}"; do
  verify "$file" && fail "$file verifies before it is signed"
done

# 1. The programs from a PKCS#12 file, the passphrase from the environment;
# then the MSI built from the signed programs.
FETCHWELL_SIGN_PASSWORD=$passphrase "$sign" --pkcs12 "$work/signer.p12" "${files[@]}" >"$work/sign.out" 2>&1 ||
  fail "signing failed: $(cat "$work/sign.out")"
cp "$stage/licenses.txt" "$stage/fetchwell.ico" "$work/out/"
"$make_msi" "$work/out" "$work/out/Fetchwell.msi" "$version" perUser "$arch" "$product" "$publisher"
FETCHWELL_SIGN_PASSWORD=$passphrase "$sign" --pkcs12 "$work/signer.p12" "$work/out/Fetchwell.msi" \
  >>"$work/sign.out" 2>&1 || fail "signing the MSI failed: $(cat "$work/sign.out")"
files+=("$work/out/Fetchwell.msi")
for file in "${files[@]}"; do
  verify "$file" || fail "$file does not verify: $(cat "$work/verify.out")"
  grep -q "CN=$publisher Test Signing" "$work/verify.out" || fail "signer: $(cat "$work/verify.out")"
done

# 2. Signed again, from the PEM certificate and encrypted key with the
# passphrase in a file: the earlier signature is replaced, not nested.
"$sign" --cert "$work/chain.pem" --key "$work/signer-encrypted.key" --pass-file "$work/pass" \
  "$work/out/fetchwell-cli.exe" >>"$work/sign.out" 2>&1 || fail "signing again failed: $(cat "$work/sign.out")"
verify "$work/out/fetchwell-cli.exe" || fail "re-signed: $(cat "$work/verify.out")"
grep -q '^Number of verified signatures: 1$' "$work/verify.out" || fail "signatures: $(cat "$work/verify.out")"

# 3. A changed byte, in a program and in the MSI, fails verification.
for file in "$work/out/Fetchwell.exe" "$work/out/Fetchwell.msi"; do
  cp "$file" "$work/tampered"
  flip "$work/tampered"
  verify "$work/tampered" && fail "$file verifies after a byte changed"
done

# 4. A wrong passphrase fails and leaves the file as it was.
cp "$stage/Fetchwell.exe" "$work/unsigned.exe"
status=0
FETCHWELL_SIGN_PASSWORD=wrong "$sign" --pkcs12 "$work/signer.p12" "$work/unsigned.exe" >>"$work/sign.out" 2>&1 ||
  status=$?
[ "$status" != 0 ] || fail "a wrong passphrase signed"
cmp -s "$stage/Fetchwell.exe" "$work/unsigned.exe" || fail "a failed signing changed the file"
[ -z "$(find "$work" -maxdepth 1 -name '.unsigned.exe.*')" ] || fail "a failed signing left a temporary file"
grep -qF "$passphrase" "$work/sign.out" && fail "the passphrase was printed"

# 5. The signed tool still runs.
"$wine_run" "$work/out/fetchwell-cli.exe" --help </dev/null >"$work/help.out" 2>&1 ||
  fail "the signed tool does not run: $(cat "$work/help.out")"
echo "signed, verified, tampered and refused: done"
