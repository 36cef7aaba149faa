#!/usr/bin/env bash
# Signed releases against the reference nginx configuration: a demo repository
# published with a signing key, a Quarrix installation, and fetchwell-cli
# trusting the key. Every attack must be refused with its reason and leave the
# installation exactly as it was (a digest of names, modes and contents); a
# rotation a trusted key vouches for is accepted and the update completes.
# Usage: signed_release.sh REPO_SERVER FETCHWELL FETCHWELL_CLI
set -euo pipefail
repo_server=$1
fetchwell=$2
cli=$3
source "$(dirname "$0")/lib.sh"

command -v minisign >/dev/null || fail "minisign is not installed (scripts/install-deps)"
command -v faketime >/dev/null || fail "faketime is not installed (scripts/install-deps)"

repo="$work/www/ApplicationUpdate"
main="$repo/Quarrix/app/V12/main"
hotfix="Quarrix_20261210_093000_hotfix_1.zip"
keys="$work/keys"
mkdir -p "$work/bin" "$keys"
# fetchwell-cli copies the Fetchwell beside it into the program folder.
cp -p "$cli" "$fetchwell" "$work/bin/"
prepare_demo_update "$repo" "$work/bin/Fetchwell"
for key in release wrong next rogue; do
  "$repo_server" keygen --unencrypted --public-key "$keys/$key.pub" --secret-key "$keys/$key.key" >/dev/null
done

publish() {  # publish [KEY] [DAYS]
  "$repo_server" publish --root "$repo" --signing-key "$keys/${1:-release}.key" --expires-in "${2:-30}" \
    >"$work/publish.out" 2>&1 || fail "publish failed: $(cat "$work/publish.out")"
}
publish
chmod -R a+rX "$work/www"
start_nginx "$repo"

# Anybody can check what was published with minisign itself.
minisign -V -q -p "$keys/release.pub" -m "$repo/@release.manifest" || fail "minisign -V refused the manifest"

tree_digest() {
  (cd "$target" && find . -printf '%y %m %s %P\n' | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum) | sha256sum
}
before=$(tree_digest)
pristine="$work/pristine"
cp -a "$repo" "$pristine"

cli_run() {  # cli_run COMMAND ARGS...: output in $work/cli.out, status in $status
  status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
    XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$ca_file" \
    ${time_shift:+ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"} \
    ${time_shift:+faketime -f "$time_shift"} timeout 180 \
    "$work/bin/$(basename "$cli")" "$@" --server "$nginx_url" >"$work/cli.out" 2>&1 || status=$?
}
update() { cli_run update --prog-path "$target" --yes "$@"; }

rewrite_md5() { md5sum "$1" | cut -c1-32 | tr -d '\n' > "$1@md5"; }

# refused NAME REASON [CLI OPTIONS...]: the update fails with REASON and changes nothing.
refused() {
  local name=$1 reason=$2
  shift 2
  update "$@"
  [ $status -ne 0 ] || { cat "$work/cli.out"; fail "$name: the update was not refused"; }
  grep -qF -- "$reason" "$work/cli.out" || { cat "$work/cli.out"; fail "$name: no '$reason' in the output"; }
  [ "$(tree_digest)" = "$before" ] || fail "$name: the installation changed"
  echo "refused as it should be: $name"
}

restore_repository() {
  rm -rf "$repo"
  cp -a "$pristine" "$repo"
}

# A host that controls the folder replaces the newest build and rewrites its MD5 answer.
cp "$main/Quarrix_20261201.zip" "$main/$hotfix"
rewrite_md5 "$main/$hotfix"
refused "replaced package, MD5 answer rewritten" "differs from the signed release manifest" \
  --trusted-key "$keys/release.pub"
restore_repository

refused "a key that is not the publisher's" "signed by a key that is not trusted" --trusted-key "$keys/wrong.pub"

rm "$repo/@release.manifest.minisig"
refused "signatures removed" "@release.manifest.minisig (no key)" --trusted-key "$keys/release.pub"
restore_repository

# A listing that names an extra build with its own MD5 answer: never offered,
# and asked for by name it does not exist.
cp "$main/$hotfix" "$main/Quarrix_20261231_235900.zip"
printf 'PK\x05\x06%018d' 0 >> "$main/Quarrix_20261231_235900.zip"
rewrite_md5 "$main/Quarrix_20261231_235900.zip"
printf 'FileList\nQuarrix_20261120.zip\nQuarrix_20261201.zip\n%s\nQuarrix_20261231_235900.zip\n' "$hotfix" \
  > "$main/@filelist"
cli_run list --trusted-key "$keys/release.pub"
grep -q "Quarrix_20261231_235900" "$work/cli.out" && ! grep -q "Left out Quarrix/app/V12/main/Quarrix_20261231_235900.zip" "$work/cli.out" &&
  { cat "$work/cli.out"; fail "the extra build was listed"; }
grep -q "Left out Quarrix/app/V12/main/Quarrix_20261231_235900.zip: not named in the signed release manifest" \
  "$work/cli.out" || { cat "$work/cli.out"; fail "the extra build was not reported"; }
refused "a listing naming an extra build" "Quarrix_20261231_235900.zip" --trusted-key "$keys/release.pub" \
  --build Quarrix_20261231_235900.zip
restore_repository

# A package longer than the manifest says: the download stops at the signed size.
head -c 300000 /dev/urandom >> "$main/$hotfix"
rewrite_md5 "$main/$hotfix"
refused "a package longer than its manifest says" "the release manifest names" --trusted-key "$keys/release.pub"
restore_repository

# An older signed state replayed after a newer one was seen.
older="$work/older"
mkdir -p "$older"
cp "$repo/@release.manifest" "$repo/@release.manifest.minisig" "$older/"
sleep 1.1  # the serial is the time in seconds (or one more than the last)
publish
cli_run list --trusted-key "$keys/release.pub"
[ $status -eq 0 ] || { cat "$work/cli.out"; fail "the newer release was not accepted"; }
cp "$older/@release.manifest" "$older/@release.manifest.minisig" "$repo/"
refused "an older signed state replayed" "seen before (an older release replayed?)" --trusted-key "$keys/release.pub"
# The serials live in the state folder, beside the log: a cache cleared
# (or deleted by another program) does not let the older release in again.
[ -f "$work/state/Fetchwell/release-serials" ] || fail "no release serials in the state folder"
rm -rf "$work/cache"
refused "an older signed state replayed after the cache was deleted" "seen before (an older release replayed?)" \
  --trusted-key "$keys/release.pub"
publish
cp -a "$repo/." "$pristine/"

# Another repository's release, signed by the same key and newer: published
# for the base path /tovenly/, it is refused at this server's /.
other="$work/other"
mkdir -p "$other"
cp -r "$repo/Fetchwell" "$other/"
sleep 1.1
"$repo_server" publish --root "$other" --base-path /tovenly/ --signing-key "$keys/release.key" >/dev/null
cp "$other/@release.manifest" "$other/@release.manifest.minisig" "$repo/"
refused "another repository's release" "it belongs to another repository: it names the base path /tovenly/" \
  --trusted-key "$keys/release.pub"
restore_repository
publish
cp -a "$repo/." "$pristine/"

# An expired manifest: the client's clock moved on past it (the test
# certificates still hold then).
publish release 1
time_shift="+36h"
refused "an expired manifest" "expired on" --trusted-key "$keys/release.pub"
time_shift=""
publish

# Key rotation: releases signed by a new key. Vouched for by a key that is
# not trusted, they are refused; vouched for by the trusted key, accepted.
publish next
"$repo_server" endorse-key --signing-key "$keys/rogue.key" --public-key "$keys/next.pub" --root "$repo" >/dev/null
refused "a rotation vouched for by an untrusted key" "which is not trusted" --trusted-key "$keys/release.pub"
"$repo_server" endorse-key --signing-key "$keys/release.key" --public-key "$keys/next.pub" --root "$repo" >/dev/null
update --trusted-key "$keys/release.pub"
[ $status -eq 0 ] || { cat "$work/cli.out"; fail "the update with the rotated key failed ($status)"; }
grep -q "Signed release verified: serial .*(vouched for by key" "$work/cli.out" ||
  { cat "$work/cli.out"; fail "the rotated key's release was not verified"; }
XDG_CACHE_HOME="$work/cache"
check_updated_install
echo "the rotated key's release was accepted and installed"
