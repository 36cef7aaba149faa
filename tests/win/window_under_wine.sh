#!/usr/bin/env bash
# Fetchwell.exe under Wine on an X display of its own (Xvfb), driven through
# its controls by fetchwell-probe.exe against the Linux repository server:
# a first server that never answers (the splash's Cancel) and the server
# choice, the licences, an install
# into an empty folder with a machine configuration and a desktop shortcut,
# -auto updating it (the window closes itself), keyboard use, a cancel
# during a slow download, the check refusing a read-only folder, a restore,
# and a self-update that replaces the running executable.
# Usage: window_under_wine.sh FETCHWELL.exe PROBE.exe REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
# With FETCHWELL_SHOTS=DIR it also photographs each state into DIR, at
# FETCHWELL_DPI (96 unless set) dots per inch.
set -euo pipefail
# A command that fails without a message of its own still says where.
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
exe=$1 probe_exe=$2 server=$3 make_repo=$4 wine_run=$5
export FETCHWELL_WINEPREFIX=$6
export WINEPREFIX=$FETCHWELL_WINEPREFIX
wineserver=/usr/lib/wine/wineserver
dpi=${FETCHWELL_DPI:-96}
# The screen grows with the DPI: 1600x1000 at 96 DPI (a 200 % scale on a
# screen of twice the pixels shows the same).
screen=$((1600 * dpi / 96))x$((1000 * dpi / 96))
shots=${FETCHWELL_SHOTS:-}

# A display of its own: Wine's X11 driver shows real windows there.
if [ -z "${FETCHWELL_UNDER_XVFB:-}" ]; then
  command -v Xvfb >/dev/null || { echo "Xvfb is not installed: skipped"; exit 77; }
  "$wineserver" -k 2>/dev/null || true
  FETCHWELL_UNDER_XVFB=1 exec "$(dirname "$wine_run")/with-xvfb" -s "${screen}x24" "$0" "$@"
fi

work=$(mktemp -d)
server_pids=()
cleanup() {
  mountpoint -q "$work/Quarrix" 2>/dev/null && umount "$work/Quarrix"
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  if [ -n "${FETCHWELL_KEEP_WORK:-}" ]; then echo "kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
source "$(dirname "$0")/../cli/wine_test_lib.sh"
# A failure also says which windows are open, and whether they answer.
fail() {
  echo "FAILED: $*" >&2
  echo "windows: $("$wine_run" "$probe_exe" list - </dev/null 2>&1 | tr '\n' ' ')" >&2
  exit 1
}

# The prefix shows windows on the display (not the null driver of the
# console tests) inside a virtual desktop, which draws their frames without
# a window manager, at the DPI asked for.
"$wine_run" --prepare
"$wine_run" reg delete 'HKCU\Software\Wine\Drivers' /v Graphics /f >/dev/null 2>&1 || true
"$wine_run" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine_run" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d "$screen" /f >/dev/null 2>&1
"$wine_run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$wine_run" reg add 'HKCU\Software\Wine\Fonts' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
"$wineserver" -w
register_vc_runtime
# Each run starts without what an earlier one left: the kept window size,
# the download cache, journals and locks.
rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Fetchwell

main='Norvik Online Updater 2.0*'
probe() { "$wine_run" "$probe_exe" "$@" </dev/null 2>>"$work/probe.err"; }
log_text() { probe text "$main" 1015; }
# shot NAME [TITLE]: the screen around the window TITLE (the main window
# unless given), boxes and dialogs over it included.
shot() {
  [ -n "$shots" ] || return 0
  local geometry
  sleep 0.7
  geometry=$(probe rect "${2:-$main}") || geometry=
  import -window root "$work/shot.png"
  if [ -n "$geometry" ]; then
    convert "$work/shot.png" -crop "$geometry" +repage "$shots/$1.png"
  else
    cp "$work/shot.png" "$shots/$1.png"
  fi
}
# answer CAPTION SECONDS ANSWER [NAME]: answers a message box, photographed
# as NAME while it is open; prints its text.
answer() {
  if [ -n "$shots" ] && [ -n "${4:-}" ]; then
    probe wait "$1" "$2" || return 1
    shot "$4"
  fi
  probe box "$1" "$2" "$3"
}
start_window() {
  "$wine_run" "$run_exe" "$@" </dev/null >>"$work/window.out" 2>&1 &
  window_pid=$!
}
# Waits for the window's end; fails with its log when a box reports an error.
wait_closed() {
  probe gone "$main" "$1" || fail "$2: the window stayed open; its log: $(log_text)"
  wait "$window_pid" || true
}
tree_digest() { (cd "$1" && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum); }

# Three servers: the demo repository; the same at a crawl (256 KiB every
# 10 s, so that a cancel comes long before the job's end); and one that
# publishes a newer updater (the same program with a byte more: another
# SHA-256).
FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$exe" >/dev/null
mkdir -p "$work/newer"
cp "$exe" "$work/newer/Fetchwell.exe" && printf 'N' >>"$work/newer/Fetchwell.exe"
FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root2" "$work/newer/Fetchwell.exe" >/dev/null
start_repo_server
server_pids+=("$server_pid") fast=$url
start_repo_server --chunk-delay-ms 10000
server_pids+=("$server_pid") slow=$url
mv "$work/root" "$work/root1" && mv "$work/root2" "$work/root"
start_repo_server
server_pids+=("$server_pid") newer=$url
export SSL_CERT_FILE
SSL_CERT_FILE=$(windows_path "$work/tls/ca.pem")
# A server that takes the connection and never answers.
python3 -u -c '
import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1])
held = []
while True:
    held.append(s.accept()[0])
' >"$work/silent.port" &
server_pids+=("$!")
for _ in $(seq 50); do [ -s "$work/silent.port" ] && break; sleep 0.1; done
silent=https://localhost:$(cat "$work/silent.port")

# The program runs from a folder of its own, as a user's copy would.
# The install goes into an empty folder made beforehand, as a user's would be.
mkdir -p "$work/app" "$work/Quarrix"
cp "$exe" "$work/app/Fetchwell.exe"
run_exe=$(windows_path "$work/app/Fetchwell.exe")
target=$(windows_path "$work/Quarrix")

# 1. The first server never answers: the splash says how long it waits and
# offers Cancel; cancelled, the choice opens on the second server, which answers.
start_window -server="$silent,$fast" -prog_path="$target" -no_selfupdate
probe waittext 'Norvik Online Updater' 1018 'Waiting for Command line to answer' 60 >/dev/null ||
  fail "no waiting splash"
probe state 'Norvik Online Updater' 1019 | grep -q '^enabled visible' || fail "no Cancel on the splash"
shot splash 'Norvik Online Updater'
probe click 'Norvik Online Updater' 1019
probe wait 'Select Update Server' 60 || fail "no server choice"
probe text 'Select Update Server' 1022 >"$work/message"
grep -qF "Cannot connect to Command line ($silent/)." "$work/message" || fail "server choice: $(cat "$work/message")"
grep -q '^Cancelled by user' "$work/message" || fail "server choice: $(cat "$work/message")"
probe items 'Select Update Server' 1023 >"$work/servers"
[ "$(grep -c '^Command line   -   https://localhost' "$work/servers")" = 2 ] || fail "servers: $(cat "$work/servers")"
shot server-choice 'Select Update Server'
# A typed address must be HTTPS; the one typed next is the listed second server.
probe settext 'Select Update Server' 1033 'http://localhost:1/'
probe click 'Select Update Server' 1
probe waittext 'Select Update Server' 1022 'Cannot use this address' 10 >/dev/null ||
  fail "typed http address: $(probe text 'Select Update Server' 1022)"
probe settext 'Select Update Server' 1033 "$fast"
probe click 'Select Update Server' 1
probe wait "$main" 30 || fail "no main window after the server choice"
log_text | grep -qF "Server: Command line ($fast/)" || fail "main window: $(log_text)"

# 2. The licences, then an install into the empty folder.
probe click "$main" 1024
probe wait Licenses 10 || fail "no licence window"
probe text Licenses 1025 | head -1 | grep -q '^Fetchwell 2.0' || fail "licences: $(probe text Licenses 1025 | head -3)"
shot licenses
probe click Licenses 1
probe gone Licenses 10 || fail "the licence window stayed"

probe text "$main" 1003 | grep -q '^Empty folder' || fail "empty folder: $(probe text "$main" 1003)"
[ "$(probe state "$main" 1 | cut -d' ' -f1)" = disabled ] || fail "Install enabled without a program"
probe click "$main" 1004
[ "$(probe text "$main" 1)" = Install ] || fail "start button: $(probe text "$main" 1)"
probe items "$main" 1007 | grep -q '^V11' || fail "versions: $(probe items "$main" 1007)"
v11=$(probe items "$main" 1007 | grep -n '^V11' | cut -d: -f1)
probe select "$main" 1007 $((v11 - 1))
probe waittext "$main" 1010 Quarrix_20260615 20 >/dev/null || fail "V11 build: $(probe text "$main" 1010)"
probe items "$main" 1012 | grep -q 'Mill_3axis' || fail "machine configs: $(probe items "$main" 1012)"
mill=$(probe items "$main" 1012 | grep -n 'Mill_3axis' | cut -d: -f1)
probe select "$main" 1012 $((mill - 1))
sleep 0.5
probe state "$main" 1013 | grep -q 'enabled visible checked' || fail "shortcut box: $(probe state "$main" 1013)"
probe click "$main" 1014  # the demo's program is no Windows program: not started afterwards
sleep 0.5
probe state "$main" 1 | grep -q '^enabled' || fail "Install stays disabled: $(probe text "$main" 1003)"
shot install
probe click "$main" 1
answer Confirm 60 yes confirm >"$work/question" || fail "no confirmation; log: $(log_text)"
grep -q 'Quarrix_20260615' "$work/question" || fail "question: $(cat "$work/question")"
wait_closed 120 install
[ -f "$work/Quarrix/Quarrix.exe" ] || fail "install: no Quarrix.exe"
grep -q 'V11 build 2026-06-15' "$work/Quarrix/version.txt" || fail "install: $(cat "$work/Quarrix/version.txt")"
ls "$WINEPREFIX"/drive_c/users/*/Desktop/*.lnk >/dev/null 2>&1 || fail "install: no desktop shortcut"

# 3. -auto updates the installation without a question and closes itself.
start_window -server="$fast" -prog_path="$target" -no_selfupdate -auto
probe wait "$main" 60 || fail "no main window for -auto"
wait_closed 120 "-auto update"
ls "$work/Quarrix-Backup"/Backup-*.zip >/dev/null 2>&1 || fail "-auto: no backup"
installed=$(cat "$work/Quarrix/version.txt")

# 4. Keyboard: Tab walks the controls in order; Esc closes the idle window.
start_window -server="$fast" -prog_path="$target" -no_selfupdate
probe wait "$main" 60 || fail "no main window"
probe keys "$main" alt+t
[ "$(probe focus "$main")" = 1001 ] || fail "Alt+T does not reach the folder: $(probe focus "$main")"
probe keys "$main" tab
[ "$(probe focus "$main")" = 1002 ] || fail "Tab from the folder: $(probe focus "$main")"
probe keys "$main" shift+tab
[ "$(probe focus "$main")" = 1001 ] || fail "Shift+Tab back: $(probe focus "$main")"
probe keys "$main" esc
wait_closed 20 "Esc"

# 5. A cancel during a slow download leaves the folder as it was.
before=$(tree_digest "$work/Quarrix")
start_window -server="$slow" -prog_path="$target" -no_selfupdate
probe wait "$main" 60 || fail "no main window (slow server)"
[ "$(probe text "$main" 1)" = Update ] || fail "start button: $(probe text "$main" 1)"
probe click "$main" 1
probe box Confirm 120 yes >/dev/null || fail "no confirmation; log: $(log_text)"
probe waittext "$main" 1015 'Download' 60 >/dev/null || fail "no download started: $(log_text)"
sleep 2
[ "$(probe text "$main" 2)" = Cancel ] || fail "close button during the job: $(probe text "$main" 2)"
probe state "$main" 1017 | grep -q 'visible' || fail "no progress text"
shot progress
probe click "$main" 2
answer Cancel 20 yes cancel-question >/dev/null || fail "no cancel question"
answer 'Norvik Online Updater' 120 ok cancelled >"$work/box" || fail "no end box after the cancel: $(log_text)"
grep -q 'Cancelled as you asked' "$work/box" || fail "end box: $(cat "$work/box")"
log_text | grep -q 'Cancel requested' || fail "log after cancel: $(log_text)"
[ "$(tree_digest "$work/Quarrix")" = "$before" ] || fail "the cancelled update changed the folder"
probe click "$main" 2
wait_closed 20 "close after the cancel"

# 6. The check before the first byte refuses a folder that cannot be written:
# a read-only mount where the test may make one (root ignores modes), else
# the folder's modes.
read_only=
if [ "$(id -u)" != 0 ]; then
  chmod a-w "$work/Quarrix" && read_only=modes
elif mount --bind "$work/Quarrix" "$work/Quarrix" 2>/dev/null; then
  if mount -o remount,bind,ro "$work/Quarrix" 2>/dev/null; then read_only=mount; else umount "$work/Quarrix"; fi
fi
if [ -n "$read_only" ]; then
  start_window -server="$fast" -prog_path="$target" -no_selfupdate
  probe wait "$main" 60 || fail "no main window (read-only folder)"
  probe click "$main" 1
  answer 'Norvik Online Updater' 60 ok read-only >"$work/box" || fail "no refusal: $(log_text)"
  grep -q 'cannot start' "$work/box" || fail "refusal: $(cat "$work/box")"
  probe click "$main" 2
  wait_closed 20 "close after the refusal"
  if [ "$read_only" = mount ]; then umount "$work/Quarrix"; else chmod u+w "$work/Quarrix"; fi
  [ "$(tree_digest "$work/Quarrix")" = "$before" ] || fail "the refused update changed the folder"
else
  echo "no read-only folder can be made here: the refusal is not tried"
fi

# 7. Restore brings the folder back to the backup the -auto update made.
start_window -server="$fast" -prog_path="$target" -no_selfupdate
probe wait "$main" 60 || fail "no main window (restore)"
probe click "$main" 1026 || fail "Restore... not usable"
probe wait 'Restore previous version' 10 || fail "no restore window"
probe items 'Restore previous version' 1031 >"$work/backups"
grep -q 'Backup-' "$work/backups" || fail "backups: $(cat "$work/backups")"
# Newest first; the oldest holds the install (a cancel that came after the
# backup step has left one more).
probe select 'Restore previous version' 1031 $(($(wc -l <"$work/backups") - 1))
shot restore
probe click 'Restore previous version' 1
probe box Confirm 30 yes >/dev/null || fail "no restore question"
wait_closed 120 restore
grep -q 'V11 build 2026-06-15' "$work/Quarrix/version.txt" || fail "restore: $(cat "$work/Quarrix/version.txt")"
[ -f "$work/Quarrix/Quarrix.exe" ] || fail "restore: no Quarrix.exe"

# 8. A newer updater on the server replaces the running one, which starts it.
start_window -server="$newer" -prog_path="$target"
probe wait "$main" 120 || fail "no main window after the self-update: $(cat "$work/window.out")"
probe waittext "$main" 1015 'Running the latest updater.' 30 >/dev/null || fail "self-update: $(log_text)"
cmp -s "$work/app/Fetchwell.exe" "$work/newer/Fetchwell.exe" || fail "self-update: the executable was not replaced"
shot self-updated
probe click "$main" 2
probe gone "$main" 20 || fail "the relaunched window stayed open"
for _ in $(seq 50); do [ -e "$work/app/Fetchwell.exe.old" ] || break; sleep 0.2; done
[ ! -e "$work/app/Fetchwell.exe.old" ] || fail "self-update: Fetchwell.exe.old left behind"
echo "Fetchwell.exe under Wine: server choice, licences, install, -auto, keyboard, cancel, refusal, restore, self-update: done ($installed)"
