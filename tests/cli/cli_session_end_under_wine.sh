#!/usr/bin/env bash
# fetchwell-cli.exe under Wine, its update cut short by the end of the
# session: Wine's "wineboot --end-session" sends the session messages to every
# top-level window, as Windows does at logoff. The tool must take that as a
# stop, cancel the download through the job's own clean-up and let the
# session end only once that has run: by the time the session has ended
# the tool, its result is written, and the folder is exactly as it was.
# A Wine prefix of its own: ending its session touches every program in it.
# Usage: cli_session_end_under_wine.sh CLI.exe REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
set -euo pipefail
cli=$1 server=$2 make_repo=$3 wine_run=$4
export FETCHWELL_WINEPREFIX=$5
work=$(mktemp -d)
server_pid= cli_pid=
cleanup() {
  [ -n "$cli_pid" ] && kill "$cli_pid" 2>/dev/null || true
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  WINEPREFIX=$FETCHWELL_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_test_lib.sh"

# The installed tree: every entry's type, mode, size and content digest.
tree_state() {
  (cd "$1" && find . -printf '%y %m %s %p\n' | sort && find . -type f -exec md5sum {} + | sort -k2)
}

FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$cli" >/dev/null
export SSL_CERT_FILE
register_vc_runtime

target=$(windows_path "$work/Quarrix")
start_repo_server
SSL_CERT_FILE=$(windows_path "$work/tls/ca.pem")
status=0
"$wine_run" "$cli" install -p "$target" --product Quarrix --version V11 --yes --server "$url" \
  </dev/null >"$work/out" 2>&1 || status=$?
[ "$status" = 0 ] || [ "$status" = 4 ] || fail "install exited $status: $(cat "$work/out")"
kill "$server_pid" && wait "$server_pid" || true
before=$(tree_state "$work/Quarrix")

# Each 256 KiB of a package takes three seconds now: the update is still
# downloading when the session ends.
start_repo_server --chunk-delay-ms 3000
"$wine_run" "$cli" update -p "$target" --version V12 --yes --json --server "$url" \
  </dev/null >"$work/out" 2>"$work/err" &
cli_pid=$!
for _ in $(seq 600); do
  grep -qs '"text":"\[[0-9]*/[0-9]*\] Download ' "$work/out" && break
  kill -0 "$cli_pid" 2>/dev/null || fail "the update ended early: $(cat "$work/out" "$work/err")"
  sleep 0.1
done
grep -qs '"text":"\[[0-9]*/[0-9]*\] Download ' "$work/out" || fail "no download began: $(cat "$work/out")"

timeout 60 "$wine_run" wineboot --end-session </dev/null >"$work/wineboot.out" 2>&1 ||
  fail "wineboot --end-session: $(cat "$work/wineboot.out")"
# The session ended (and the system ended the tool, as Windows does once its
# windows have answered) only after the tool had put things in order.
timeout 30 tail --pid="$cli_pid" -f /dev/null || fail "the tool did not end with the session"
wait "$cli_pid" || true
cli_pid=
grep -q '"text":"Cancel requested..."' "$work/out" || fail "no cancel was announced: $(cat "$work/out")"
grep -q '"event":"result","exitCode":3' "$work/out" ||
  fail "the session ended before the tool's clean-up: $(cat "$work/out" "$work/err")"
[ "$(tree_state "$work/Quarrix")" = "$before" ] || fail "the folder changed: $(tree_state "$work/Quarrix")"
echo "an update cut short by the end of the session under Wine: cancelled, folder unchanged"
