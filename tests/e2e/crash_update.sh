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
# update fetches only the changed entries and installs them alone.
set -euo pipefail
work=$(mktemp -d)
# Installed side by side, as the package installs them: the tool's updater
# copy is the window program beside it.
mkdir -p "$work/bin"
cp -p "$1" "$2" "$work/bin/"
fetchwell="$work/bin/$(basename "$1")" cli="$work/bin/$(basename "$2")" server=$3 make_repo=$4 points=${5:-12}
variant=${6:-whole}

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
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
start_window() { "$fetchwell" "-server=$url" "-prog_path=$target" -auto -no_selfupdate >"$work/run.out" 2>&1 & }
start_cli() { "$cli" update --server "$url" --prog-path "$target" --yes >"$work/run.out" 2>&1 & }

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

olds=0 news=0 settled=0
for i in $(seq 1 "$points"); do
  fresh_installation
  [ "$variant" = changed ] && rm -rf "$XDG_CACHE_HOME/FetchwellV2/downloads" "$XDG_CACHE_HOME/FetchwellV2/installed-files"
  delay_ms=$(( length_ms * i / (points + 1) + RANDOM % 40 ))
  if (( i % 2 )); then start_window; else start_cli; fi
  pid=$!
  sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true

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
  elif [ "$now" = "$new" ]; then
    news=$((news + 1))
  else
    { echo "--- against the new tree:"; diff <(echo "$new") <(echo "$now") | head -20; } || true
    cat "$work/settle.out"
    fail "point $i ($delay_ms ms): the installation is neither the old nor the new tree"
  fi
  debris=$(find "$target" "$target-Backup" -name '.fw-*' 2>/dev/null || true)
  [ -z "$debris" ] || fail "point $i ($delay_ms ms): leftovers: $debris"
  if [ -d "$target-Backup" ]; then
    for f in "$target-Backup"/*; do
      [ -e "$f" ] || continue
      [[ "$(basename "$f")" == Backup-*.zip ]] || fail "point $i: stray file beside the backups: $f"
      unzip -tq "$f" >/dev/null || fail "point $i: backup $f is not a whole zip"
    done
  fi
  leftover_state=$(find "$XDG_CACHE_HOME/FetchwellV2" -name '*.journal' -o -name '*.lock' 2>/dev/null || true)
  [ -z "$leftover_state" ] || fail "point $i: journal or lock left: $leftover_state"
done
echo "crash test ($variant): $points kill points over a ${length_ms} ms update: $olds old, $news new, $settled settled"
