#!/usr/bin/env bash
# fetchwell-cli.exe under Wine through the proxy that Windows' Internet
# settings name, with a real proxy (squid) on loopback between it and the
# Linux repository server: a proxy list, a configuration script, the bypass
# list, a proxy that is down, a script that cannot be fetched, and the
# environment variable that takes precedence. squid's access log shows
# whether the tunnel was used. A Wine prefix of its own holds the settings.
# Usage: proxy_under_wine.sh CLI.exe REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
set -euo pipefail
cli=$1 server=$2 make_repo=$3 wine_run=$4
export FETCHWELL_WINEPREFIX=$5
squid=$(PATH=$PATH:/usr/sbin command -v squid || true)
if [ -z "$squid" ]; then
  echo "SKIPPED: squid is not installed (scripts/install-deps windows installs it)"
  exit 77
fi
# Only the Windows settings speak unless a case sets a variable itself.
unset https_proxy HTTPS_PROXY all_proxy ALL_PROXY http_proxy HTTP_PROXY no_proxy NO_PROXY

work=$(mktemp -d)
proxy_dir=$(mktemp -d)  # squid's own: it may have to run as another user
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  WINEPREFIX=$FETCHWELL_WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work" "$proxy_dir"
}
trap cleanup EXIT
source "$(dirname "$0")/wine_test_lib.sh"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
wait_for() {  # FILE PATTERN: until a line matches, at most 10 s
  for _ in $(seq 100); do
    grep -qs "$2" "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The repository server, by name: Schannel matches host names only.
FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$cli" >/dev/null
start_repo_server
pids+=("$server_pid")
export SSL_CERT_FILE
SSL_CERT_FILE=$(windows_path "$work/tls/ca.pem")

# squid on loopback: CONNECT to the repository server only, no cache, no
# name server but loopback. It refuses to run as root; then it runs as its
# packaged user, who must be able to write its folder.
proxy_port=$(free_port)
proxy_user=
if [ "$(id -u)" = 0 ]; then
  proxy_user=proxy
  chown "$proxy_user" "$proxy_dir"
fi
cat >"$proxy_dir/squid.conf" <<CONF
http_port 127.0.0.1:$proxy_port
acl repository dstdomain localhost
acl repository_port port $server_port
acl CONNECT method CONNECT
http_access allow CONNECT repository repository_port
http_access deny all
cache deny all
cache_mem 0 MB
access_log stdio:$proxy_dir/access.log
cache_log $proxy_dir/cache.log
pid_filename $proxy_dir/squid.pid
coredump_dir $proxy_dir
netdb_filename none
pinger_enable off
icp_port 0
htcp_port 0
dns_nameservers 127.0.0.1
visible_hostname fetchwell-test
shutdown_lifetime 0 seconds
${proxy_user:+cache_effective_user $proxy_user}
CONF
# A service name of its own keeps its shared-memory names apart from any other squid.
"$squid" -N -n "fwtest$$" -f "$proxy_dir/squid.conf" >"$proxy_dir/squid.out" 2>&1 &
pids+=($!)
wait_for "$proxy_dir/cache.log" 'Accepting HTTP Socket connections' ||
  fail "squid did not start: $(cat "$proxy_dir/squid.out" "$proxy_dir/cache.log" 2>/dev/null)"
proxy=127.0.0.1:$proxy_port

# The configuration script, over plain HTTP on loopback.
mkdir -p "$work/pac"
cat >"$work/pac/proxy.pac" <<PAC
function FindProxyForURL(url, host) {
  if (host == "localhost") return "PROXY $proxy; DIRECT";
  return "DIRECT";
}
PAC
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/pac" >"$work/pac.out" 2>&1 &
pids+=($!)
wait_for "$work/pac.out" '^Serving HTTP' || fail "the script server did not start: $(cat "$work/pac.out")"
pac_url=http://127.0.0.1:$(sed -n 's/^Serving HTTP on .* port \([0-9]*\).*/\1/p' "$work/pac.out")/proxy.pac
dead_port=$(free_port)  # nothing listens here

# DefaultConnectionSettings as Windows stores it: DWORD 0x46, a change
# counter and the flags (1 direct, 2 proxy list, 4 script URL, 8 automatic
# detection), then the proxy list, the bypass list and the script URL, each
# as a DWORD length and its bytes, then padding.
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
counted() {
  le32 ${#1}
  printf '%s' "$1" | od -An -tx1 | tr -d ' \n'
}
windows_settings() {  # FLAGS PROXY_LIST BYPASS_LIST SCRIPT_URL
  local value
  value=$(le32 0x46)$(le32 1)$(le32 "$1")$(counted "$2")$(counted "$3")$(counted "$4")$(printf '%064d' 0)
  "$wine_run" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections' \
    /v DefaultConnectionSettings /t REG_BINARY /d "$value" /f </dev/null >/dev/null 2>&1 ||
    fail "could not write the Windows proxy settings"
}

# Runs `list` with the settings given; the status, the output in $work/out.
list_with() {
  windows_settings "$@"
  mark_proxy_log
  run_list
}
# Wine's console turns each line end into CR LF.
run_list() {
  status=0
  "$wine_run" "$cli" list --server "$url" </dev/null >"$work/raw" 2>&1 || status=$?
  tr -d '\r' <"$work/raw" >"$work/out"
}
# squid's log lines since the mark: what the case sent through it.
mark_proxy_log() { log_mark=$(cat "$proxy_dir/access.log" 2>/dev/null | wc -l); }
proxy_log() { tail -n "+$((log_mark + 1))" "$proxy_dir/access.log" 2>/dev/null || true; }
tunnel_count() { proxy_log | grep -c "CONNECT localhost:$server_port " || true; }
expect_listed() {  # CASE
  [ "$status" = 0 ] || fail "$1: list exited $status: $(cat "$work/out")"
  grep -q '^Quarrix Designer (--product Quarrix)' "$work/out" || fail "$1: $(cat "$work/out")"
}
expect_through_proxy() {  # CASE
  expect_listed "$1"
  [ "$(tunnel_count)" -gt 0 ] || fail "$1: squid saw no tunnel: $(proxy_log)"
  local named
  named=$(grep -c "^Using the proxy http://$proxy (from the Windows settings)\.$" "$work/out" || true)
  [ "$named" = 1 ] || fail "$1: the proxy was named $named times: $(cat "$work/out")"
}
expect_direct() {  # CASE
  expect_listed "$1"
  [ "$(tunnel_count)" = 0 ] || fail "$1: went through squid: $(proxy_log)"
  ! grep -q 'Using the proxy' "$work/out" || fail "$1: names a proxy: $(cat "$work/out")"
}

list_with 3 "http=127.0.0.1:$dead_port;https=$proxy" "*.corp;updates.example" ""
expect_through_proxy "proxy list"

list_with 5 "" "" "$pac_url"
expect_through_proxy "configuration script"

list_with 3 "$proxy" "*.corp;LOCALHOST" ""
expect_direct "bypass list"

list_with 3 "127.0.0.1:$dead_port" "" ""
[ "$status" = 1 ] || fail "proxy down: list exited $status: $(cat "$work/out")"
grep -q "Cannot connect to the proxy http://127.0.0.1:$dead_port (from the Windows settings)" "$work/out" ||
  fail "proxy down: the error does not name the proxy: $(cat "$work/out")"

list_with 5 "" "" "http://127.0.0.1:$dead_port/proxy.pac"
expect_direct "script unreachable"

list_with 7 "$proxy" "" "http://127.0.0.1:$dead_port/proxy.pac"
expect_through_proxy "script unreachable, proxy list"

# A proxy variable leaves the choice to libcurl, as on Linux.
windows_settings 3 "127.0.0.1:$dead_port" "" ""
mark_proxy_log
https_proxy=http://$proxy run_list
expect_listed "https_proxy"
[ "$(tunnel_count)" -gt 0 ] || fail "https_proxy: squid saw no tunnel: $(proxy_log)"

echo "proxy list, configuration script, bypass list, proxy down, script unreachable and https_proxy under Wine: done"
