# Helpers of the end-to-end tests, sourced by their scripts (bash, set -euo pipefail):
# a work folder and started processes that go away on exit, a demo update
# with its expected result, the repository server, a test CA and nginx with
# the reference configuration of deploy/nginx/.

e2e_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
# nginx's workers run as an unprivileged user when the test runs as root:
# what they serve must be readable by anybody, as on a real server.
chmod 755 "$work"
e2e_pids=()

e2e_cleanup() {
  local pid
  for pid in "${e2e_pids[@]}"; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap e2e_cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# prepare_demo_update REPO_DIR FETCHWELL: a demo repository in REPO_DIR, an
# older Quarrix installation in $target (a folder name with a blank) and in
# $expected the tree it must become: the newest build, ext and resources laid
# over the old installation, plus the updater's own copy.
prepare_demo_update() {
  local repo=$1 fetchwell=$2 p
  "$e2e_source/scripts/make-demo-repo" "$repo" "$fetchwell" >/dev/null
  target="$work/installs/Quarrix Designer"
  mkdir -p "$target"
  unzip -q "$repo/Quarrix/app/V12/main/Quarrix_20261120.zip" -d "$target"
  echo "user data that no package holds" > "$target/my-notes.txt"
  expected="$work/expected"
  cp -a "$target" "$expected"
  for p in Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip Quarrix/app/V12/ext/Quarrix_ext_20261201.zip \
           Quarrix/resource/V12/Resources_20261201.zip; do
    unzip -q -o "$repo/$p" -d "$expected"
  done
  cp -p "$fetchwell" "$expected/Fetchwell"
}

# run_fetchwell_auto PROGRAM ARGS...: runs the program offscreen with its
# folders below $work, trusting $ca_file; output in $work/fetchwell.out.
run_fetchwell_auto() {
  local program=$1 status=0
  shift
  export HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config"
  export SSL_CERT_FILE="$ca_file" QT_QPA_PLATFORM=offscreen
  mkdir -p "$HOME"
  timeout 180 "$program" "$@" >"$work/fetchwell.out" 2>&1 || status=$?
  log="$XDG_STATE_HOME/Fetchwell/Fetchwell.log"
  [ $status -eq 0 ] || { cat "$work/fetchwell.out" "$log" 2>/dev/null || true; fail "$program exited with $status (124: it did not close itself)"; }
  [ -f "$log" ] || { cat "$work/fetchwell.out"; fail "no log file at $log"; }
  job=$(sed -n '/Update started - /,$p' "$log")
  [ -n "$job" ] || { cat "$log"; fail "the log has no 'Update started - ' line"; }
  echo "$job" | grep -qx '.*Done' || { cat "$log"; fail "the log does not end the job with Done"; }
}

# check_updated_install: $target equals $expected, modes included, and the
# old build sits in a backup zip beside it.
check_updated_install() {
  # Besides the packages the folder holds the record of what was installed.
  grep -qx 'build = Quarrix_20261210_093000_hotfix_1.zip' "$target/.fetchwell-installed" \
    || fail "the installation record does not name the new build"
  cp -p "$target/.fetchwell-installed" "$expected/"
  listing() { (cd "$1" && find . -printf '%y %m %P\n' | sort); }
  diff <(listing "$expected") <(listing "$target") || fail "file list or modes differ from the expected tree"
  diff -r "$expected" "$target" || fail "file contents differ from the expected tree"
  grep -q "hotfix 1" "$target/version.txt" || fail "the newest build was not installed"
  check_backup_and_work_folder
}

check_backup_and_work_folder() {
  local backups=("$work/installs/Quarrix Designer-Backup"/Backup-*.zip)
  [ -f "${backups[0]}" ] || fail "no backup zip beside the installation"
  unzip -tq "${backups[0]}" >/dev/null || fail "the backup zip does not test clean"
  unzip -p "${backups[0]}" version.txt | grep -q "build 2026-11-20" || fail "the backup does not hold the old build"
  # Only the download cache and the installed files' digests, which outlive
  # runs on purpose, may stay (the release serials are in the state folder).
  [ -z "$(ls -A "$XDG_CACHE_HOME/FetchwellV2" 2>/dev/null |
    grep -vx -e downloads -e installed-files)" ] ||
    fail "the work folder was left behind"
}

# start_repo_server SERVER ROOT: fetchwell-repo-server on a free loopback
# port with its own CA; sets repo_url and ca_file.
start_repo_server() {
  local server=$1 root=$2 out="$work/repo-server.out"
  "$server" --root "$root" --bind 127.0.0.1 --port 0 --tls-dir "$work/repo-tls" >"$out" 2>"$work/repo-server.err" &
  e2e_pids+=($!)
  for _ in $(seq 1 100); do
    grep -q '^listening on ' "$out" && break
    sleep 0.1
  done
  repo_url=$(sed -n 's/^listening on //p' "$out")
  [ -n "$repo_url" ] || fail "repository server did not start: $(cat "$work/repo-server.err")"
  ca_file="$work/repo-tls/ca.pem"
}

# make_test_ca DIR: a CA (DIR/ca.pem) and a certificate for 127.0.0.1 and
# localhost signed by it (DIR/server.pem, DIR/server-key.pem).
make_test_ca() {
  local dir=$1
  mkdir -p "$dir"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/O=Fetchwell test/CN=Fetchwell nginx test CA" -keyout "$dir/ca-key.pem" -out "$dir/ca.pem" \
    -addext "basicConstraints=critical,CA:TRUE,pathlen:0" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/O=Fetchwell test/CN=127.0.0.1" \
    -keyout "$dir/server-key.pem" -out "$dir/server.csr" 2>/dev/null
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" > "$dir/server.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca-key.pem" -CAcreateserial \
    -days 2 -extfile "$dir/server.ext" -out "$dir/server.pem" 2>/dev/null
  [ -s "$dir/server.pem" ] || fail "could not make the test certificates"
}

# start_nginx ROOT [WORKERS]: Debian's nginx, unprivileged port on loopback,
# its own prefix below $work, serving the published folder ROOT with the
# reference configuration; sets nginx_url, nginx_prefix, nginx_bin and ca_file.
start_nginx() {
  local root=$1 workers=${2:-1} port attempt
  nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
  [ -x "$nginx_bin" ] || fail "nginx is not installed (scripts/install-deps installs it)"
  nginx_prefix="$work/nginx"
  mkdir -p "$nginx_prefix/tmp"
  make_test_ca "$nginx_prefix/tls"
  ca_file="$nginx_prefix/tls/ca.pem"
  for attempt in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 30000))
    write_nginx_conf "$root" "$port" "$workers"
    "$nginx_bin" -p "$nginx_prefix" -c "$nginx_prefix/nginx.conf" -e stderr 2>"$nginx_prefix/stderr" &
    local pid=$!
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if curl -s -o /dev/null --cacert "$ca_file" "https://127.0.0.1:$port/"; then
        e2e_pids+=("$pid")
        nginx_url="https://127.0.0.1:$port/"
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    grep -q "Address already in use" "$nginx_prefix/stderr" || break
  done
  cat "$nginx_prefix/stderr" >&2
  fail "nginx did not start"
}

write_nginx_conf() {
  local root=$1 port=$2 workers=$3 user=""
  [ "$(id -u)" -eq 0 ] && user="user nobody nogroup;"
  cat > "$nginx_prefix/nginx.conf" <<CONF
daemon off;
worker_processes $workers;
pid $nginx_prefix/nginx.pid;
error_log $nginx_prefix/error.log notice;
$user
events { worker_connections 1024; }
http {
    access_log $nginx_prefix/access.log;
    client_body_temp_path $nginx_prefix/tmp/body;
    proxy_temp_path $nginx_prefix/tmp/proxy;
    fastcgi_temp_path $nginx_prefix/tmp/fastcgi;
    uwsgi_temp_path $nginx_prefix/tmp/uwsgi;
    scgi_temp_path $nginx_prefix/tmp/scgi;
    include $e2e_source/deploy/nginx/fetchwell-maps.conf;
    server {
        listen 127.0.0.1:$port ssl;
        server_name localhost;
        ssl_certificate $nginx_prefix/tls/server.pem;
        ssl_certificate_key $nginx_prefix/tls/server-key.pem;
        root $root;
        include $e2e_source/deploy/nginx/fetchwell-repo.conf;
    }
}
CONF
}
