#!/usr/bin/env bash
# Updates an older demo installation in a folder whose name holds a blank,
# with "Fetchwell -auto" in an offscreen window, and checks the result: the
# window closed itself, the tree equals the new build's packages laid over
# the old one (modes included), a backup zip stands beside it, and the log
# file holds the job from "Update started - " to "Done".
set -euo pipefail
fetchwell=$1
server=$2
make_repo=$3

work=$(mktemp -d)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$make_repo" "$work/repo" "$fetchwell" >/dev/null
target="$work/installs/Quarrix Designer"
mkdir -p "$target"
unzip -q "$work/repo/Quarrix/app/V12/main/Quarrix_20261120.zip" -d "$target"
echo "user data that no package holds" > "$target/my-notes.txt"

# What the tree must be afterwards: the new build, ext and resources laid over
# the old installation, plus the updater's own copy.
expected="$work/expected"
cp -a "$target" "$expected"
for p in Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip Quarrix/app/V12/ext/Quarrix_ext_20261201.zip \
         Quarrix/resource/V12/Resources_20261201.zip; do
  unzip -q -o "$work/repo/$p" -d "$expected"
done
cp -p "$fetchwell" "$expected/Fetchwell"

"$server" --root "$work/repo" --bind 127.0.0.1 --port 0 --tls-dir "$work/tls" >"$work/server.out" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^listening on ' "$work/server.out" && break
  sleep 0.1
done
url=$(sed -n 's/^listening on //p' "$work/server.out")
[ -n "$url" ] || fail "server did not start: $(cat "$work/server.err")"

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export SSL_CERT_FILE="$work/tls/ca.pem" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
status=0
timeout 180 "$fetchwell" "-server=$url" "-prog_path=$target" -auto >"$work/fetchwell.out" 2>&1 || status=$?
log="$XDG_STATE_HOME/Fetchwell/Fetchwell.log"
[ $status -eq 0 ] || { cat "$work/fetchwell.out" "$log" 2>/dev/null; fail "Fetchwell exited with $status (124: it did not close itself)"; }

[ -f "$log" ] || fail "no log file at $log"
job=$(sed -n '/Update started - /,$p' "$log")
[ -n "$job" ] || { cat "$log"; fail "the log has no 'Update started - ' line"; }
echo "$job" | grep -qx '.*Done' || { cat "$log"; fail "the log does not end the job with Done"; }

listing() { (cd "$1" && find . -printf '%y %m %P\n' | sort); }
diff <(listing "$expected") <(listing "$target") || fail "file list or modes differ from the expected tree"
diff -r "$expected" "$target" || fail "file contents differ from the expected tree"
grep -q "hotfix 1" "$target/version.txt" || fail "the newest build was not installed"

backups=("$work/installs/Quarrix Designer-Backup"/Backup-*.zip)
[ -f "${backups[0]}" ] || fail "no backup zip beside the installation"
unzip -tq "${backups[0]}" >/dev/null || fail "the backup zip does not test clean"
unzip -p "${backups[0]}" version.txt | grep -q "build 2026-11-20" || fail "the backup does not hold the old build"
# Only the download cache, which outlives runs on purpose, may stay.
[ -z "$(ls -A "$XDG_CACHE_HOME/FetchwellV2" 2>/dev/null | grep -vx downloads)" ] || fail "the work folder was left behind"

echo "auto update end to end: ok"
