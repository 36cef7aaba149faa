#!/usr/bin/env bash
# fetchwell-cli.exe under Wine with the folders a Windows user really has:
# install, update and restore in folders named with accents, CJK letters and
# spaces, and in one deeper than MAX_PATH; the local application data (log,
# journals, download cache), the temporary folder and the CA file in such
# folders too. Each time the folder named is the folder changed. Then what
# the system cannot hold is refused before the first byte, "/?" shows the
# help, a server named by its address is refused with the reason, and a
# restore brings the read-only attribute back.
# Usage: cli_paths_under_wine.sh CLI.exe REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
set -euo pipefail
cli=$1 server=$2 make_repo=$3 wine_run=$4
export FETCHWELL_WINEPREFIX=$5
# Wine reads the Unix arguments and environment in the locale's encoding.
export LC_ALL=C.UTF-8
work=${KEEP_WORK:-$(mktemp -d)}
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  WINEPREFIX=$FETCHWELL_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_test_lib.sh"
reg_set() {  # KEY NAME VALUE
  "$wine_run" reg add "$1" /v "$2" /t REG_EXPAND_SZ /d "$3" /f </dev/null >/dev/null 2>&1
}

FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$cli" >/dev/null
start_repo_server

# The CA file, the user's local application data and temporary folder, all
# below names that no ANSI code page spells.
mkdir -p "$work/證書 ü" "$work/Ŭser Ünïcødé/AppData/Local" "$work/Ŭser Ünïcødé/Témp"
cp "$work/tls/ca.pem" "$work/證書 ü/ca.pem"
export SSL_CERT_FILE
SSL_CERT_FILE=$(windows_path "$work/證書 ü/ca.pem")
local_data="$work/Ŭser Ünïcødé/AppData/Local"
reg_set 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' 'Local AppData' \
  "$(windows_path "$local_data")"
reg_set 'HKCU\Environment' TEMP "$(windows_path "$work/Ŭser Ünïcødé/Témp")"
reg_set 'HKCU\Environment' TMP "$(windows_path "$work/Ŭser Ünïcødé/Témp")"
register_vc_runtime

run() {
  local status=0
  "$wine_run" "$cli" "$@" </dev/null >"$work/out" 2>&1 || status=$?
  echo "$status"
}
ok() { [ "$1" = 0 ] || [ "$1" = 4 ]; }  # done, or done with warnings

long="$work/deep"
while [ ${#long} -lt 300 ]; do long="$long/Ordner mit Länge ${#long}"; done
for folder in "Program Files/Quarrix Désigner" "設計 Ünïcødé/Quarrix" "with  two  spaces" "${long#"$work"/}"; do
  target="$work/$folder"
  status=$(run install -p "$(windows_path "$target")" --product Quarrix --version V11 --yes --server "$url")
  ok "$status" || fail "install into $folder exited $status: $(cat "$work/out")"
  grep -q 'V11 build 2026-06-15' "$target/version.txt" || fail "install: not in $folder"
  chmod a-w "$target/version.txt"  # the read-only attribute under Wine
  status=$(run update -p "$(windows_path "$target")" --version V12 --yes --server "$url")
  ok "$status" || fail "update of $folder exited $status: $(cat "$work/out")"
  grep -q 'V12 build' "$target/version.txt" || fail "update: $folder not updated"
  ls "$target-Backup"/Backup-*.zip >/dev/null 2>&1 || fail "update: no backup beside $folder"
  status=$(run restore -p "$(windows_path "$target")" --yes)
  ok "$status" || fail "restore of $folder exited $status: $(cat "$work/out")"
  grep -q 'V11 build 2026-06-15' "$target/version.txt" || fail "restore: $folder not restored"
  # Wine shows the attribute as the owner's missing write bit (root may write anyway).
  [ -z "$(find "$target/version.txt" -perm -u+w)" ] || fail "restore: version.txt in $folder lost its read-only attribute"
done
# Nothing was made under a narrowed spelling of any of the names.
leftovers=$(cd "$work" && find . -name '*Ã*' | head -3)
[ -z "$leftovers" ] || fail "folders under mangled names: $leftovers"

# The log, the journals and the download cache in the local application
# data, none of them in the profile's .local or the temporary folder.
log="$local_data/Fetchwell/Fetchwell.log"
[ -s "$log" ] || fail "no log at $log: $(find "$work/Ŭser Ünïcødé" | head -20)"
grep -q 'Quarrix Désigner' "$log" || fail "the log does not name the folder as typed"
cache="$local_data/Fetchwell/downloads"
[ -d "$cache" ] || fail "no download cache in the local application data"
[ -z "$(find "$FETCHWELL_WINEPREFIX/drive_c/users" -name .local)" ] || fail "state or log under the profile's .local"
# The cache there is pruned: a package unused for 60 days goes with the next job.
stale=$(find "$cache" -path '*/V11/*' -name '*.zip' | head -1)
[ -n "$stale" ] || fail "no package in the cache: $(find "$cache")"
touch -d '60 days ago' "$stale"
status=$(run update -p "$(windows_path "$work/with  two  spaces")" --version V12 --yes --server "$url")
ok "$status" || fail "a last update exited $status: $(cat "$work/out")"
[ ! -e "$stale" ] || fail "the cache below $local_data was not pruned"

# A name the file system cannot hold: refused by the check, nothing made.
too_long="$work/refused/$(printf 'n%.0s' $(seq 300))"
status=$(run install -p "$(windows_path "$too_long")" --product Quarrix --version V11 --yes --server "$url")
[ "$status" = 1 ] || fail "a too-long target exited $status: $(cat "$work/out")"
grep -q "The folder's path is too long for the file system" "$work/out" || fail "too long: $(cat "$work/out")"
[ ! -e "$work/refused" ] || fail "a refused install left $(find "$work/refused")"

status=$(run /?)
[ "$status" = 0 ] || fail "/? exited $status: $(cat "$work/out")"
grep -q 'update' "$work/out" && grep -q -- '--help' "$work/out" || fail "/?: $(cat "$work/out")"

status=$(run list --server "https://127.0.0.1:$server_port")
[ "$status" = 1 ] || fail "a server by address exited $status: $(cat "$work/out")"
grep -q 'name the server by its host name, not by its address' "$work/out" || fail "by address: $(cat "$work/out")"
echo "Unicode, deep and refused folders under Wine: done"
