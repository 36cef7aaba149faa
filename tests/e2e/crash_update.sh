#!/usr/bin/env bash
# Kills a real update at many points and checks what the next start makes
# of it: the installation is exactly the old tree or exactly the new one,
# never a mix; no temporary file of Fetchwell's pattern is left in the
# installation or beside its backups; every backup left is a whole zip; no
# journal or lock is left over.
#
# Usage: crash_update.sh FETCHWELL FETCHWELL_CLI REPO_SERVER MAKE_DEMO_REPO [POINTS] [changed]
# Each point alternates between the window program (-auto) and the
# command-line tool; the next start is the command-line tool against a
# server that is down (or a listing of the backups), which settles the
# interrupted run and stops there.
# POINTS (default 12) kill points are spread over the length of one run.
# With "changed", the newest build differs from the installed one in one
# entry of twenty and the repository publishes its release manifest, so the
# update fetches only the changed entries and installs them alone; further
# runs are then killed at chosen moments: over a slow link while the
# changed entries are being staged beside their targets (the tree must be
# exactly the old one), and as soon as the moves into place begin.
set -euo pipefail
work=$(mktemp -d)
# Installed side by side, as the package installs them: the tool's updater
# copy is the window program beside it.
mkdir -p "$work/bin"
cp -p "$1" "$2" "$work/bin/"
fetchwell="$work/bin/$(basename "$1")" cli="$work/bin/$(basename "$2")" server=$3 make_repo=$4 points=${5:-12}
variant=${6:-whole}

server_pid="" slow_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [ -n "$slow_pid" ] && kill "$slow_pid" 2>/dev/null && wait "$slow_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A demo repository whose newest build is big enough (many files, little
# compression) to be killed in the middle of its extraction.
"$make_repo" "$work/repo" "$fetchwell" >/dev/null
newest="$work/repo/Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip"
oldest="$work/repo/Quarrix/app/V12/main/Quarrix_20261120.zip"
python3 - "$newest" "$oldest" "$variant" <<'PY'
import os, random, sys, zipfile
def grow(path, seed, label, change_every=0):
    rng = random.Random(seed)
    other = random.Random(seed + 100)
    with zipfile.ZipFile(path, "a", zipfile.ZIP_DEFLATED) as z:
        for i in range(600):
            name = f"data/big/{i // 50:02d}/part{i:04d}.bin"
            info = zipfile.ZipInfo(name, date_time=(2026, 12, 1, 0, 0, 0))
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            data = label + bytes(rng.getrandbits(8) for _ in range(rng.randint(2000, 30000)))
            if change_every and i % change_every == 0:
                data = b"changed" + bytes(other.getrandbits(8) for _ in range(len(data)))
            z.writestr(info, data)
if sys.argv[3] == "changed":
    grow(sys.argv[1], 2, b"old", 20)
else:
    grow(sys.argv[1], 1, b"new")
grow(sys.argv[2], 2, b"old")
PY
if [ "$variant" = changed ]; then
  "$server" publish --root "$work/repo" >/dev/null
fi

# start_server NAME [OPTION...]: a repository server of $work/repo on a free
# loopback port, output in $work/NAME.out; sets NAME_pid (at once, for the
# cleanup) and NAME_url.
start_server() {
  local name=$1
  shift
  "$server" --root "$work/repo" --bind 127.0.0.1 --port 0 --tls-dir "$work/tls" "$@" \
    >"$work/$name.out" 2>"$work/$name.err" &
  printf -v "${name}_pid" %s $!
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$work/$name.out" && break
    sleep 0.1
  done
  printf -v "${name}_url" %s "$(sed -n 's/^listening on //p' "$work/$name.out")"
  local started_url="${name}_url"
  [ -n "${!started_url}" ] || fail "the $name server did not start: $(cat "$work/$name.err")"
}
start_server server
url=$server_url

export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
export SSL_CERT_FILE="$work/tls/ca.pem" QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"

target="$work/installs/Quarrix Designer"
fresh_installation() {
  rm -rf "$target" "$target-Backup"
  mkdir -p "$target"
  unzip -q "$oldest" -d "$target"
  echo "user data that no package holds" > "$target/my-notes.txt"
}
snapshot() {  # type, mode and content digest of every path, links not followed
  (cd "$1" && find . -printf '%y %m %P\n' | sort && find . -type f -print0 | sort -z | xargs -0 md5sum)
}

# The two trees a run may leave, and how long a whole run takes.
fresh_installation
old=$(snapshot "$target")
begin=$(date +%s%N)
if [ "$variant" = changed ]; then
  "$cli" update --server "$url" --prog-path "$target" --yes >"$work/run.out" 2>&1 ||
    { cat "$work/run.out"; fail "a whole update did not succeed"; }
  grep -q " files changed, " "$work/run.out" || { cat "$work/run.out"; fail "the update did not plan the changed entries"; }
  grep -q "Downloading the whole package" "$work/run.out" && { cat "$work/run.out"; fail "the update fell back"; }
  # Each killed run starts as the first did: nothing of the new build in the cache.
  rm -rf "$XDG_CACHE_HOME/FetchwellV2/downloads"
else
  "$fetchwell" "-server=$url" "-prog_path=$target" -auto -no_selfupdate >"$work/run.out" 2>&1 ||
    { cat "$work/run.out"; fail "a whole update did not succeed"; }
fi
length_ms=$(( ($(date +%s%N) - begin) / 1000000 ))
new=$(snapshot "$target")
[ "$old" != "$new" ] || fail "the update changed nothing"

# What the next start must make of a killed run (i numbers the point, what tells when it was killed).
settle_and_check() {
  local i=$1 what=$2
  # The next start settles and goes no further: an update with the server
  # down, or every third time a listing of the backups (which must trust
  # the journal's updater copy, the window program, just the same).
  if (( i % 3 == 0 )); then
    "$cli" restore --prog-path "$target" --list >"$work/settle.out" 2>&1 || true
  else
    "$cli" update --server https://127.0.0.1:1/ --prog-path "$target" --yes >"$work/settle.out" 2>&1 || true
  fi
  grep -q "Interrupted " "$work/settle.out" && settled=$((settled + 1))

  now=$(snapshot "$target")
  if [ "$now" = "$old" ]; then
    olds=$((olds + 1))
  elif [ "$now" = "$new" ] && [ "$what" != staging ]; then
    news=$((news + 1))
  else
    { echo "--- against the new tree:"; diff <(echo "$new") <(echo "$now") | head -20; } || true
    cat "$work/settle.out"
    fail "point $i ($what): the installation is neither the old nor the new tree"
  fi
  debris=$(find "$target" "$target-Backup" -name '.fw-*' 2>/dev/null || true)
  [ -z "$debris" ] || fail "point $i ($what): leftovers: $debris"
  if [ -d "$target-Backup" ]; then
    for f in "$target-Backup"/*; do
      [ -e "$f" ] || continue
      [[ "$(basename "$f")" == Backup-*.zip ]] || fail "point $i: stray file beside the backups: $f"
      unzip -tq "$f" >/dev/null || fail "point $i: backup $f is not a whole zip"
    done
  fi
  leftover_state=$(find "$XDG_CACHE_HOME/FetchwellV2" -name '*.journal' -o -name '*.lock' 2>/dev/null || true)
  [ -z "$leftover_state" ] || fail "point $i: journal or lock left: $leftover_state"
}

start_run() {  # the i-th run against the server at $1
  fresh_installation
  [ "$variant" = changed ] && rm -rf "$XDG_CACHE_HOME/FetchwellV2/downloads" "$XDG_CACHE_HOME/FetchwellV2/installed-files"
  if (( $2 % 2 )); then
    "$fetchwell" "-server=$1" "-prog_path=$target" -auto -no_selfupdate >"$work/run.out" 2>&1 &
  else
    "$cli" update --server "$1" --prog-path "$target" --yes >"$work/run.out" 2>&1 &
  fi
  pid=$!
}
kill_run() {
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

olds=0 news=0 settled=0
for i in $(seq 1 "$points"); do
  delay_ms=$(( length_ms * i / (points + 1) + RANDOM % 40 ))
  start_run "$url" "$i"
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill_run
  settle_and_check "$i" "$delay_ms ms"
done
summary="$points kill points over a ${length_ms} ms update"

if [ "$variant" = changed ]; then
  # A slow link: a pause before each chunk of every answer, so that the run
  # spends a while with its changed entries partly staged.
  start_server slow --chunk-delay-ms 200
  journals="$XDG_CACHE_HOME/FetchwellV2/journals"
  # Polls until the condition holds (true) or the run ends (false).
  wait_for() {
    while kill -0 "$pid" 2>/dev/null; do
      eval "$1" && return 0
      sleep 0.005
    done
    return 1
  }
  staged_kills=0 move_kills=0
  for i in $(seq 1 4); do
    # Killed while staged files stand beside their targets, the program not yet closed.
    start_run "$slow_url" "$i"
    wait_for '[ -n "$(find "$target" -name ".fw-*" -print -quit 2>/dev/null)" ]' ||
      { cat "$work/run.out"; fail "staging point $i: no staged file appeared"; }
    sleep "0.0$(( RANDOM % 10 ))"
    kill_run
    what="staging, late"
    if grep -qs '^phase preparing' "$journals"/*.journal && grep -qs '^staged ' "$journals"/*.journal; then
      staged_kills=$((staged_kills + 1)) what=staging
    fi
    settle_and_check "$i" "$what"
    # Killed as the moves into place begin.
    start_run "$url" "$i"
    wait_for 'grep -qs "^phase applying" "$journals"/*.journal' ||
      { cat "$work/run.out"; fail "moves point $i: the run never began to apply"; }
    sleep "0.00$(( RANDOM % 10 ))"
    kill_run
    grep -qs '^phase applying' "$journals"/*.journal && move_kills=$((move_kills + 1))
    settle_and_check "$i" moves
  done
  (( staged_kills > 0 )) || fail "no run was killed while its entries were staged"
  (( move_kills > 0 )) || fail "no run was killed while it applied"
  summary+=", $staged_kills while staging, $move_kills while applying"
fi
echo "crash test ($variant): $summary: $olds old, $news new, $settled settled"
