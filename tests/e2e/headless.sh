#!/usr/bin/env bash
# Fetchwell where nobody can answer it: no display at all, a display that
# cannot be reached, --help, -auto on a folder where no job can start
# (offscreen), -auto installing into an empty folder named after a product,
# and scripts/demo --install without a display. Each must end by itself with
# the documented exit status, never wait and never dump core.
set -euo pipefail
fetchwell=$1
server=$2
source "$(dirname "$0")/lib.sh"

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
mkdir -p "$HOME"
log="$XDG_STATE_HOME/Fetchwell/Fetchwell.log"

# run_ended EXPECTED_STATUS COMMAND...: runs it; output in $out. A run that
# has not ended after 4 minutes hangs: the demo's whole install takes well
# under a minute on an idle machine, but over one on a loaded one.
run_ended() {
  local expected=$1 status=0
  shift
  out=$(timeout 240 "$@" 2>&1) || status=$?
  [ $status -ne 124 ] || fail "$* did not end by itself"
  [ $status -eq "$expected" ] || { echo "$out"; fail "$* exited with $status, expected $expected"; }
}

# No display: a clear message that points to fetchwell-cli, exit 2, no abort.
run_ended 2 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$fetchwell"
echo "$out" | grep -q "no display" || fail "no display, but no message saying so: $out"
echo "$out" | grep -q "fetchwell-cli" || fail "the message does not point to fetchwell-cli: $out"
run_ended 2 env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:97 "$fetchwell" -no_selfupdate
echo "$out" | grep -q "fetchwell-cli" || fail "an unreachable display is not explained: $out"

# --help prints the options and exits, with or without a display.
for help in --help -help /?; do
  run_ended 0 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$fetchwell" "$help"
  for option in -prog_path= -server= -auto -no_selfupdate "Exit status"; do
    echo "$out" | grep -qF -- "$option" || fail "$help does not mention $option: $out"
  done
done
[ ! -e "$log" ] || fail "--help started the program (it wrote a log)"

"$e2e_source/scripts/make-demo-repo" "$work/repo" "$fetchwell" >/dev/null
start_repo_server "$server" "$work/repo"
export SSL_CERT_FILE="$ca_file" QT_QPA_PLATFORM=offscreen

# -auto where no job can start, with nobody to ask: the reason, then exit 1.
mkdir -p "$work/installs/New place"
run_ended 1 "$fetchwell" "-server=$repo_url" "-prog_path=$work/installs/New place" -auto -no_selfupdate
grep -qx "Auto start not possible: Select a program." "$log" || { cat "$log"; fail "the reason is not logged"; }

# -auto into an empty folder named after a product: the product, its newest
# build and its only machine configuration are preselected, and it installs.
mkdir -p "$work/installs/Tovenly" "$HOME/Desktop"
run_ended 0 "$fetchwell" "-server=$repo_url" "-prog_path=$work/installs/Tovenly" -auto -no_selfupdate
[ -x "$work/installs/Tovenly/Tovenly" ] || { cat "$log"; fail "Tovenly was not installed"; }
tail -n 1 "$log" | grep -qx "Done" || { cat "$log"; fail "the install did not end with Done"; }
grep -qx "Icon=$work/installs/Tovenly/Tovenly.svg" "$HOME/Desktop/Tovenly.desktop" ||
  fail "the launcher does not carry the product's icon: $(cat "$HOME/Desktop/Tovenly.desktop")"

# The demo without a display: runs the install under xvfb-run and ends.
unset QT_QPA_PLATFORM SSL_CERT_FILE
run_ended 0 env -u DISPLAY -u WAYLAND_DISPLAY "$e2e_source/scripts/demo" --install --no-build \
  --dir "$work/demo" --build-dir "$(cd "$(dirname "$fetchwell")/../.." && pwd)"
echo "$out" | grep -q "Install started - " || { echo "$out"; fail "the demo did not print the job's log"; }
[ -x "$work/demo/installs/Tovenly/Tovenly" ] || { echo "$out"; fail "the demo did not install Tovenly"; }
echo "headless: ok"
