# Shared by the Wine script tests of fetchwell-cli.exe; sourced once the
# script has set work, server and wine_run.

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

windows_path() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# start_repo_server [OPTIONS...]: serves $work/root over TLS with its own CA
# in $work/tls; sets server_pid, server_port and url. By name: Schannel
# matches host names only, never an address.
start_repo_server() {
  : >"$work/server.out"
  "$server" --root "$work/root" --tls-dir "$work/tls" "$@" >"$work/server.out" 2>&1 &
  server_pid=$!
  for _ in $(seq 100); do
    grep -qs '^listening on ' "$work/server.out" && break
    sleep 0.1
  done
  server_port=$(sed -n 's|^listening on https://127.0.0.1:\([0-9]*\).*|\1|p' "$work/server.out")
  [ -n "$server_port" ] || fail "the repository server did not start: $(cat "$work/server.out")"
  url=https://localhost:$server_port
}

# A VC++ runtime registered in the prefix, so that the runtime step finds one
# and nothing is fetched from outside loopback.
register_vc_runtime() {
  local arch value
  for arch in x86 x64; do
    for value in "Installed 1" "Major 14" "Minor 50" "Bld 40000"; do
      set -- $value
      "$wine_run" reg add "HKLM\\SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\$arch" \
        /v "$1" /t REG_DWORD /d "$2" /f /reg:32 </dev/null >/dev/null 2>&1
    done
  done
}
