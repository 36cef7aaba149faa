#!/usr/bin/env bash
# Fetchwell.exe under Wine on an X display of its own (Xvfb), driven through
# its controls by fetchwell-probe.exe against the Linux repository server:
# a first server that never answers (the splash's Cancel) and the server
# choice, the licences, an install
# into an empty folder with a machine configuration and a desktop shortcut,
# -auto updating it (the window closes itself), keyboard use, a cancel
# during a slow download (the check before it shown while it runs), a cancel
# question withdrawn when the job ends by itself, a whole install by keys
# alone, the check refusing a read-only folder, a restore run from the
# program folder's own Fetchwell.exe and one killed half-way (finished by
# the next start of that copy), and a self-update that replaces the running
# executable (the installed copy opening on the folder it worked on last).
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
# The slow one also takes 4 s to answer any request for a package, so that
# the check before a job takes a while.
start_repo_server --chunk-delay-ms 10000 --package-delay-ms 4000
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
# Servers given on the command line are named by their hosts.
probe waittext 'Norvik Online Updater' 1018 "Waiting for ${silent#https://} to answer" 60 >/dev/null ||
  fail "no waiting splash"
probe state 'Norvik Online Updater' 1019 | grep -q '^enabled visible' || fail "no Cancel on the splash"
shot splash 'Norvik Online Updater'
probe click 'Norvik Online Updater' 1019
probe wait 'Select Update Server' 60 || fail "no server choice"
probe text 'Select Update Server' 1022 >"$work/message"
grep -qF "Cannot connect to ${silent#https://} ($silent/)." "$work/message" || fail "server choice: $(cat "$work/message")"
grep -q '^Cancelled by user' "$work/message" || fail "server choice: $(cat "$work/message")"
probe items 'Select Update Server' 1023 >"$work/servers"
grep -qxF "${silent#https://}   -   $silent/" "$work/servers" && grep -qxF "${fast#https://}   -   $fast/" "$work/servers" ||
  fail "servers: $(cat "$work/servers")"
shot server-choice 'Select Update Server'
# A typed address must be HTTPS; the one typed next is the listed second server.
probe settext 'Select Update Server' 1033 'http://localhost:1/'
probe click 'Select Update Server' 1
probe waittext 'Select Update Server' 1022 'Cannot use this address' 10 >/dev/null ||
  fail "typed http address: $(probe text 'Select Update Server' 1022)"
probe settext 'Select Update Server' 1033 "$fast"
probe click 'Select Update Server' 1
probe wait "$main" 30 || fail "no main window after the server choice"
log_text | grep -qF "Server: ${fast#https://} ($fast/)" || fail "main window: $(log_text)"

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
[ "$(probe text "$main" 1)" = '&Install' ] || fail "start button: $(probe text "$main" 1)"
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
# A folder typed with "/" reads with "\" once the keyboard moves on.
probe settext "$main" 1001 "${target//\\//}"
probe keys "$main" tab
[ "$(probe text "$main" 1001)" = "$target" ] || fail "typed slashes: $(probe text "$main" 1001)"
probe keys "$main" esc
wait_closed 20 "Esc"

# 4b. A whole install by keys alone, into another empty folder: Tab reaches
# the product buttons, Alt shortcuts pick, Enter on a button presses that
# button (Licenses... opens the licences, it starts nothing), Alt+I installs.
mkdir -p "$work/Keyed"
start_window -server="$fast" -prog_path="$(windows_path "$work/Keyed")" -no_selfupdate
probe wait "$main" 60 || fail "no main window (keyboard install)"
probe keys "$main" alt+t tab tab
[ "$(probe focus "$main")" = 1004 ] || fail "Tab does not reach the product buttons: $(probe focus "$main")"
probe keys "$main" alt+o
probe state "$main" 1005 | grep -q ' checked' || fail "Alt+O does not choose Tovenly: $(probe state "$main" 1005)"
probe keys "$main" alt+p
case $(probe focus "$main") in 1004 | 1005) ;; *) fail "Alt+P does not reach the products: $(probe focus "$main")" ;; esac
probe keys "$main" alt+f  # the demo's program is no Windows program: not started afterwards
probe state "$main" 1014 | grep -q ' unchecked' || fail "Alt+F: $(probe state "$main" 1014)"
for _ in $(seq 20); do
  [ "$(probe focus "$main")" = 1024 ] && break
  probe keys "$main" tab
done
[ "$(probe focus "$main")" = 1024 ] || fail "Tab does not reach Licenses..."
probe keys "$main" enter
probe wait Licenses 10 || fail "Enter on Licenses... did not open the licences"
probe keys Licenses esc
probe gone Licenses 10 || fail "Esc left the licences open"
! probe wait Confirm 2 2>/dev/null || fail "Enter on Licenses... started the job"
probe state "$main" 1 | grep -q '^enabled' || fail "Install stays disabled: $(probe text "$main" 1003)"
probe keys "$main" alt+i
probe wait Confirm 60 || fail "Alt+I: no confirmation; log: $(log_text)"
shot confirm-question Confirm
probe keys Confirm enter
wait_closed 120 "keyboard install"
[ -f "$work/Keyed/version.txt" ] || fail "keyboard install: nothing installed ($(ls "$work/Keyed"))"

# 5. A cancel during a slow download leaves the folder as it was. The slow
# servers serve the same packages as the fast one: each starts without the
# cache it filled, which they would take as a mirror's copy, so that their
# downloads are real.
forget_downloads() { rm -rf "$WINEPREFIX"/drive_c/users/*/AppData/Local/Fetchwell/downloads; }
before=$(tree_digest "$work/Quarrix")
forget_downloads
start_window -server="$slow" -prog_path="$target" -no_selfupdate
probe wait "$main" 60 || fail "no main window (slow server)"
# -auto installed the newest build: the window offers it again only as a reinstall.
[ "$(probe text "$main" 1)" = '&Reinstall' ] || fail "start button: $(probe text "$main" 1)"
# The check before the job runs beside the window: it says what it checks,
# the start button waits, and the lists still take a click, which the
# check then leaves to a new start.
probe click "$main" 1
probe waittext "$main" 1017 'Checking ' 10 >/dev/null || fail "no status while checking: $(probe text "$main" 1017)"
probe state "$main" 1 | grep -q '^disabled' || fail "Update enabled while checking"
shot checking
if probe state "$main" 1010 | grep -q '^enabled'; then
  probe select "$main" 1010 1
  probe waittext "$main" 1015 'The choice changed while it was checked' 60 >/dev/null ||
    fail "a list click during the check: $(log_text)"
  probe select "$main" 1010 0
  probe click "$main" 1
fi
probe box Confirm 120 yes >/dev/null || fail "no confirmation; log: $(log_text)"
probe waittext "$main" 1015 'Download' 60 >/dev/null || fail "no download started: $(log_text)"
sleep 2
[ "$(probe text "$main" 2)" = '&Cancel' ] || fail "close button during the job: $(probe text "$main" 2)"
probe state "$main" 1017 | grep -q 'visible' || fail "no progress text"
probe text "$main" 1016 | grep -q '^[0-9]*%$' || fail "no percentage on the bar: $(probe text "$main" 1016)"
shot progress
probe click "$main" 2
answer Cancel 20 yes cancel-question >/dev/null || fail "no cancel question"
answer 'Norvik Online Updater' 120 ok cancelled >"$work/box" || fail "no end box after the cancel: $(log_text)"
grep -q 'Cancelled as you asked' "$work/box" || fail "end box: $(cat "$work/box")"
log_text | grep -q 'Cancel requested' || fail "log after cancel: $(log_text)"
[ "$(tree_digest "$work/Quarrix")" = "$before" ] || fail "the cancelled update changed the folder"
probe click "$main" 2
wait_closed 20 "close after the cancel"

# 5b. A job that ends while its cancel question is open: the question goes
# away, its answer changes nothing, and the end is reported.
start_repo_server --chunk-delay-ms 10000
server_pids+=("$server_pid") dying=$server_pid
forget_downloads
start_window -server="$url" -prog_path="$target" -no_selfupdate
probe wait "$main" 60 || fail "no main window (ending job)"
probe click "$main" 1
probe box Confirm 120 yes >/dev/null || fail "no confirmation; log: $(log_text)"
probe waittext "$main" 1015 'Download' 60 >/dev/null || fail "no download started: $(log_text)"
probe click "$main" 2
probe wait Cancel 20 || fail "no cancel question"
kill "$dying"  # the download fails for good after its retries: the job ends by itself
probe gone Cancel 90 || fail "the cancel question stayed after the job ended: $(log_text)"
answer 'Norvik Online Updater' 60 ok >"$work/box" || fail "no end box after the job ended: $(log_text)"
grep -q 'did not complete' "$work/box" || fail "end box: $(cat "$work/box")"
! log_text | grep -q 'Cancel requested' || fail "a cancel was requested for an ended job: $(log_text)"
[ "$(tree_digest "$work/Quarrix")" = "$before" ] || fail "the failed update changed the folder"
probe keys "$main" alt+c
wait_closed 20 "Alt+C"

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

# 7. Restore from the program folder's own Fetchwell.exe (every update puts
# one there, and users start that copy): the running file is moved aside,
# and the folder ends holding exactly what the backup holds.
[ -f "$work/Quarrix/Fetchwell.exe" ] || fail "no updater in the program folder"
own_exe=$(windows_path "$work/Quarrix/Fetchwell.exe")
start_own() {
  "$wine_run" "$own_exe" "$@" </dev/null >>"$work/window.out" 2>&1 &
  window_pid=$!
}
# The folder's files without the running updater's own, which its next start removes.
folder_digest() { (cd "$1" && find . -type f ! -path ./Fetchwell.exe.old -print0 | sort -z | xargs -0 md5sum | md5sum); }
backup_digest() {
  rm -rf "$work/expected" && mkdir "$work/expected"
  python3 -c 'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])' "$1" "$work/expected"
  folder_digest "$work/expected"
}
# restore_from_own INDEX NAME: the restore window's line INDEX (newest first), confirmed; prints the backup's path.
choose_backup() {
  probe wait "$main" 60 || fail "no main window (restore $2)"
  probe click "$main" 1026 || fail "Restore... not usable"
  probe wait 'Restore previous version' 10 || fail "no restore window"
  probe items 'Restore previous version' 1031 >"$work/backups"
  grep -q 'Backup-' "$work/backups" || fail "backups: $(cat "$work/backups")"
  local index=$1
  [ "$index" -ge 0 ] || index=$(($(wc -l <"$work/backups") - 1))
  probe select 'Restore previous version' 1031 "$index"
  chosen=$work/Quarrix-Backup/$(sed -n "$((index + 1))p" "$work/backups" | grep -o 'Backup-[0-9]*\.zip')
  [ -f "$chosen" ] || fail "no backup file for: $(sed -n "$((index + 1))p" "$work/backups")"
}
start_own -server="$fast" -no_selfupdate
# The oldest backup holds the install (a cancel that came after the backup step has left one more).
choose_backup -1 first
shot restore 'Restore previous version'
probe click 'Restore previous version' 1
probe box Confirm 30 yes >/dev/null || fail "no restore question"
wait_closed 120 restore
grep -q 'V11 build 2026-06-15' "$work/Quarrix/version.txt" || fail "restore: $(cat "$work/Quarrix/version.txt")"
[ "$(folder_digest "$work/Quarrix")" = "$(backup_digest "$chosen")" ] || fail "restore: the folder is not the backup"
# The next start of that copy removes the file it ran from; Alt+C closes.
start_own -server="$fast" -no_selfupdate
probe wait "$main" 60 || fail "no main window after the restore"
probe keys "$main" alt+c
wait_closed 20 "Alt+C after the restore"
[ ! -e "$work/Quarrix/Fetchwell.exe.old" ] || fail "Fetchwell.exe.old left after the next start"

# 7b. A restore from that copy killed while it writes the folder is finished
# by the next start of the same copy. A large file makes the writing long
# enough to stop it there: the first restore backs it up, the second brings
# that backup back and is killed once its journal says it is writing.
head -c 200M /dev/urandom >"$work/Quarrix/large.bin"
start_own -server="$fast" -no_selfupdate
choose_backup 0 "that backs up the large file"
probe click 'Restore previous version' 1
probe box Confirm 30 yes >/dev/null || fail "no restore question"
wait_closed 180 "restore that backs up the large file"
start_own -server="$fast" -no_selfupdate
choose_backup 0 "to kill"
probe click 'Restore previous version' 1
probe box Confirm 30 yes >/dev/null || fail "no restore question"
journals=$(echo "$WINEPREFIX"/drive_c/users/*/AppData/Local/Fetchwell)/journals
for _ in $(seq 1200); do
  grep -qs '^phase applying' "$journals"/*.journal && break
  sleep 0.05
done
grep -qs '^phase applying' "$journals"/*.journal || fail "the restore never wrote the folder: $(log_text)"
kill -9 "$window_pid"
wait "$window_pid" 2>/dev/null || true
[ "$(folder_digest "$work/Quarrix")" != "$(backup_digest "$chosen")" ] || fail "the restore had finished before the kill"
start_own -server="$fast" -no_selfupdate
probe wait "$main" 120 || fail "no main window after the killed restore: $(cat "$work/window.out")"
log_text | grep -q 'The restore had not finished; it was completed from the backup' ||
  fail "the next start of the same copy did not finish the restore: $(log_text)"
probe keys "$main" alt+c
wait_closed 20 "close after the settle"
[ "$(folder_digest "$work/Quarrix")" = "$(backup_digest "$chosen")" ] || fail "the settled folder is not the backup"
[ -f "$work/Quarrix/large.bin" ] || fail "the settled folder lacks the backup's large file"

# 8. A newer updater on the server replaces the running one, which starts it.
# Without -prog_path the copy outside any program folder opens on the folder it worked on last.
start_window -server="$newer"
probe wait "$main" 120 || fail "no main window after the self-update: $(cat "$work/window.out")"
[ "$(probe text "$main" 1001)" = "$target" ] || fail "last folder not remembered: $(probe text "$main" 1001)"
probe waittext "$main" 1015 'Running the latest updater.' 30 >/dev/null || fail "self-update: $(log_text)"
cmp -s "$work/app/Fetchwell.exe" "$work/newer/Fetchwell.exe" || fail "self-update: the executable was not replaced"
shot self-updated
probe click "$main" 2
probe gone "$main" 20 || fail "the relaunched window stayed open"
for _ in $(seq 50); do [ -e "$work/app/Fetchwell.exe.old" ] || break; sleep 0.2; done
[ ! -e "$work/app/Fetchwell.exe.old" ] || fail "self-update: Fetchwell.exe.old left behind"
echo "Fetchwell.exe under Wine: server choice, licences, install, -auto, keyboard, keyboard install, checking, cancel, withdrawn question, refusal, restore from its own copy, killed restore, self-update: done ($installed)"
