#!/usr/bin/env bash
# fetchwell-cli.exe under Wine against the Linux repository server on
# loopback: list, install into a new folder, update it (a read-only file
# among those replaced) with a backup beside it. A Wine prefix of its own
# holds a registered VC++ runtime, so that the runtime step finds one and
# nothing is fetched from outside loopback.
# Usage: cli_under_wine.sh CLI.exe REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
set -euo pipefail
cli=$1 server=$2 make_repo=$3 wine_run=$4
export FETCHWELL_WINEPREFIX=$5
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  WINEPREFIX=$FETCHWELL_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_test_lib.sh"

FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$cli" >/dev/null
start_repo_server
export SSL_CERT_FILE
SSL_CERT_FILE=$(windows_path "$work/tls/ca.pem")

register_vc_runtime

cli() {
  local status=0
  "$wine_run" "$cli" "$@" --server "$url" </dev/null >"$work/out" 2>&1 || status=$?
  echo "$status"
}

status=$(cli list)
[ "$status" = 0 ] || fail "list exited $status: $(cat "$work/out")"
grep -q '^Quarrix Designer (--product Quarrix)' "$work/out" || fail "list: $(cat "$work/out")"
grep -q '^  V13 (coming soon)' "$work/out" || fail "list: $(cat "$work/out")"

target=$(windows_path "$work/Quarrix")
# Done, or done with warnings: beside this build's fetchwell-cli.exe stands
# no Fetchwell.exe to copy into the folder.
status=$(cli install -p "$target" --product Quarrix --version V11 --yes)
[ "$status" = 0 ] || [ "$status" = 4 ] || fail "install exited $status: $(cat "$work/out")"
[ -f "$work/Quarrix/Quarrix.exe" ] || fail "install: no Quarrix.exe"
grep -q 'V11 build 2026-06-15' "$work/Quarrix/version.txt" || fail "install: $(cat "$work/Quarrix/version.txt")"
grep -q '  x64: installed 14.50.40000' "$work/out" || fail "install: runtime step: $(cat "$work/out")"

chmod a-w "$work/Quarrix/version.txt"  # the read-only attribute under Wine
status=$(cli update -p "$target" --version V12 --yes)
[ "$status" = 0 ] || [ "$status" = 4 ] || fail "update exited $status: $(cat "$work/out")"
grep -q 'V12 build 2026-12-10 09:30:00 hotfix 1' "$work/Quarrix/version.txt" ||
  fail "update: $(cat "$work/Quarrix/version.txt")"
ls "$work/Quarrix-Backup"/Backup-*.zip >/dev/null 2>&1 || fail "update: no backup"
unzip -tqq "$work/Quarrix-Backup"/Backup-*.zip >/dev/null || fail "update: the backup is no valid zip"
echo "list, install and update under Wine: done"
