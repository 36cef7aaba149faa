#!/usr/bin/env bash
# Starts or stops the Linux fetchwell-repo-server for the Windows tests, which
# run under Wine and reach it on loopback. CTest runs "start" before and
# "stop" after them (a fixture).
#   start SERVER DIR   serves DIR/root with a CA made in DIR/tls; writes
#                      DIR/url (https://localhost:PORT/), DIR/ca-windows-path
#                      (the CA file as Wine names it), DIR/other-ca-windows-path
#                      (a CA that signed nothing), DIR/key-windows-path and
#                      DIR/other-key-windows-path (the release key the root
#                      is published and signed with, and one that signed
#                      nothing) and DIR/pid
#   stop DIR           stops the server started in DIR
set -euo pipefail
case "${1:-}" in
  start)
    server=$2 dir=$3
    rm -rf "$dir" && mkdir -p "$dir/root/Check"
    # A file of a few chunks for the transfer and the MD5 comparison.
    head -c 300000 /dev/urandom >"$dir/root/Check/data.bin"
    # A signed release: an updater package (the server check asks for one),
    # the release key and a key that signed nothing.
    mkdir -p "$dir/root/Fetchwell" "$dir/keys"
    (cd "$dir/root/Check" && zip -q ../Fetchwell/Fetchwell_20260101.zip data.bin)
    for key in release other; do
      "$server" keygen --unencrypted --public-key "$dir/keys/$key.pub" --secret-key "$dir/keys/$key.key" >/dev/null
    done
    "$server" publish --root "$dir/root" --signing-key "$dir/keys/release.key" >"$dir/publish.out"
    "$server" --root "$dir/root" --tls-dir "$dir/tls" >"$dir/server.out" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do
      grep -qs '^listening on ' "$dir/server.out" && break
      sleep 0.1
    done
    # By name: Schannel in Debian's curl matches host names only, never an
    # address against the certificate's IP entries.
    sed -n 's|^listening on https://127.0.0.1:|https://localhost:|p' "$dir/server.out" >"$dir/url"
    [ -s "$dir/url" ] || { cat "$dir/server.out"; exit 1; }
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Unrelated -keyout "$dir/other-key.pem" \
      -out "$dir/other-ca.pem" 2>/dev/null
    # Wine's drive Z: is the Unix root.
    printf 'Z:%s' "$dir/tls/ca.pem" | tr '/' '\\' >"$dir/ca-windows-path"
    printf 'Z:%s' "$dir/other-ca.pem" | tr '/' '\\' >"$dir/other-ca-windows-path"
    printf 'Z:%s' "$dir/keys/release.pub" | tr '/' '\\' >"$dir/key-windows-path"
    printf 'Z:%s' "$dir/keys/other.pub" | tr '/' '\\' >"$dir/other-key-windows-path"
    ;;
  stop)
    dir=$2
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
    ;;
  *)
    echo "usage: $0 start SERVER DIR | stop DIR" >&2
    exit 2
    ;;
esac
