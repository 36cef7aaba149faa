#!/usr/bin/env bash
# A bounded load test by hand, never in CI: CLIENTS clients at once (default
# 50) each resume a download of one SIZE MiB package (default 100) through
# nginx on loopback, serving a published repository with the reference
# configuration, and verify it against the published MD5. First Fetchwell's
# own verified download (fetchwell-load-bench), then curl -C - with md5sum.
# Usage: bench/nginx/run.sh [BUILD_DIR] [CLIENTS] [SIZE_MIB]   (BUILD_DIR: a configured build folder)
set -euo pipefail
build=$(cd "${1:-build/default}" && pwd)
clients=${2:-50}
size_mib=${3:-100}
cmake --build "$build" --target fetchwell-repo-server fetchwell-load-bench >/dev/null
source "$(dirname "$0")/../../tests/e2e/lib.sh"

repo="$work/www/ApplicationUpdate"
mkdir -p "$repo/Bench/app/V1/main" "$work/clients"
package="$repo/Bench/app/V1/main/Bench_20240101.zip"
head -c "$((size_mib * 1048576))" /dev/urandom > "$package"
"$build/tools/repo_server/fetchwell-repo-server" publish --root "$repo"
start_nginx "$repo" 2
echo "nginx on $nginx_url, $clients clients, package of $size_mib MiB"
cat "$package" > /dev/null  # both runs read it from the page cache

SSL_CERT_FILE="$ca_file" "$build/bench/nginx/fetchwell-load-bench" "$nginx_url" Bench/app/V1/main Bench_20240101.zip "$package" \
  "$work/clients" "$clients" || echo "fetchwell-load-bench reported failures"

# The same load with curl: resume from the same offsets, then md5sum each file.
expected=$(cat "$package@md5")
size=$(stat -c %s "$package")
start=$(date +%s.%N)
curls=()
for i in $(seq 0 $((clients - 1))); do
  (
    local_file="$work/clients/curl-$i.zip"
    head -c $((size / clients * i / 2)) "$package" > "$local_file"
    sum=$(curl -sS --cacert "$ca_file" "${nginx_url}filemd5.php?FilePath=/ApplicationUpdate/Bench/app/V1/main/Bench_20240101.zip")
    curl -sS --cacert "$ca_file" -C - -o "$local_file" \
      "${nginx_url}ApplicationUpdate/Bench/app/V1/main/Bench_20240101.zip" &&
      [ "$(md5sum < "$local_file" | cut -c1-32)" = "$sum" ] && [ "$sum" = "$expected" ] ||
      echo "curl client $i failed" >> "$work/curl.failures"
    rm -f "$local_file"
  ) &
  curls+=($!)
done
wait "${curls[@]}"
end=$(date +%s.%N)
failures=0
[ -f "$work/curl.failures" ] && failures=$(wc -l < "$work/curl.failures")
awk -v c="$clients" -v f="$failures" -v s="$size" -v t0="$start" -v t1="$end" 'BEGIN {
  mib = 0; for (i = 0; i < c; i++) mib += (s - int(int(s / c) * i / 2)) / 1048576
  printf "curl -C - and md5sum: %d clients, %d failed, %.0f MiB transferred in %.2f s: %.0f MiB/s together\n", c, f, mib, t1 - t0, mib / (t1 - t0)
}'
grep -c '" 206 ' "$nginx_prefix/access.log" | xargs echo "nginx answered ranged GETs (206):"
