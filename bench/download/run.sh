#!/bin/sh
# Serves a large package from a local repository server and downloads it with
# Fetchwell's verified download and with curl, reporting time and peak memory.
# Usage: bench/download/run.sh BUILD_DIR [SIZE_MIB]   (default 1024 MiB)
# Build first: cmake --build BUILD_DIR --target fetchwell-repo-server fetchwell-download-bench
set -eu
build=$(cd "$1" && pwd)
size_mib=${2:-1024}
work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

mkdir -p "$work/root/Bench"
head -c "$((size_mib * 1048576))" /dev/urandom > "$work/root/Bench/Bench_20240101.zip"
"$build/tools/repo_server/fetchwell-repo-server" --root "$work/root" --tls-dir "$work/tls" > "$work/server.out" &
server_pid=$!
while ! grep -qs '^listening on ' "$work/server.out"; do sleep 0.1; done
base=$(sed -n 's/^listening on //p' "$work/server.out")
export SSL_CERT_FILE="$work/tls/ca.pem"

peak() { sed -n 's/.*Maximum resident set size (kbytes): //p' "$1"; }

# The server computes the MD5 on request; warm the page cache for both runs.
cat "$work/root/Bench/Bench_20240101.zip" > /dev/null

/usr/bin/time -v "$build/bench/download/fetchwell-download-bench" "$base" Bench Bench_20240101.zip \
  "$work/fetchwell.zip" 2> "$work/fetchwell.time"
echo "fetchwell peak RSS: $(peak "$work/fetchwell.time") KiB"
rm -f "$work/fetchwell.zip"

/usr/bin/time -v curl -sS --cacert "$work/tls/ca.pem" -o "$work/curl.zip" \
  -w 'curl: %{size_download} bytes in %{time_total} s (%{speed_download} B/s), no MD5\n' \
  "${base}ApplicationUpdate/Bench/Bench_20240101.zip" 2> "$work/curl.time"
echo "curl peak RSS: $(peak "$work/curl.time") KiB"
