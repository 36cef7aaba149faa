#!/usr/bin/env bash
# A published repository served by Debian's nginx with the reference
# configuration (deploy/nginx/), on loopback with a CA made for the test.
# Usage: nginx_repo.sh CASE REPO_SERVER FETCHWELL [ANSWERING_FETCHWELL [FETCHWELL_CLI]]
#   answers            nginx answers exactly what fetchwell-repo-server answers
#   traversal          nothing outside the published folder is reachable
#   auto-update        "Fetchwell -auto" updates a demo installation through nginx
#   server-choice      the same with a first server that is down: the server choice
#   publish-during-update  publishes run while Fetchwell lists and downloads
#   cli-update         "fetchwell-cli update" through nginx
#   hotfix-ranges      a signed hotfix through nginx moves only its changed entries
#                      (multipart range answers), with and without the old package cached
set -euo pipefail
case_name=$1
repo_server=$2
fetchwell=$3
answering=${4:-}
cli=${5:-}
source "$(dirname "$0")/lib.sh"

publish() {
  "$repo_server" publish --root "$1" >"$work/publish.out" 2>"$work/publish.err" ||
    fail "publish failed: $(cat "$work/publish.err")"
}

# get URL: the status in $status, the body in $work/body (no decoding, no path normalisation).
get() {
  status=$(curl -sS --cacert "$ca_file" --path-as-is -o "$work/body" -w '%{http_code}' "$@")
}

# fetch_all BASE_URL CA OUT_DIR: every query of $work/queries in one curl
# run (one connection), each body into OUT_DIR; fails unless all answer 200.
fetch_all() {
  local base=$1 ca=$2 out=$3 query n=0
  mkdir -p "$out"
  : > "$work/curl.config"
  while IFS= read -r query; do
    printf 'url = "%s%s"\noutput = "%s/%d"\n' "$base" "$query" "$out" $n >> "$work/curl.config"
    n=$((n + 1))
  done < "$work/queries"
  curl -sS --cacert "$ca" -w '%{http_code}\n' -K "$work/curl.config" > "$out.status"
  [ "$(grep -c '^200$' "$out.status")" -eq $n ] || fail "not every answer was 200 from $base: $(sort "$out.status" | uniq -c)"
}

case_answers() {
  local repo="$work/www/ApplicationUpdate"
  prepare_demo_update "$repo" "$fetchwell"
  mkdir -p "$repo/Tovenly/app/V6_/main"  # an empty folder
  : > "$repo/Tovenly/config/Empty_20261101.zip"
  local folders files
  folders=$(cd "$repo" && find . -type d -printf '%P\n' | sort)
  files=$(cd "$repo" && find . -type f -printf '%P\n' | sort)
  {
    sed 's|^|filelistv2.php?dir=/ApplicationUpdate/|' <<< "$folders"
    echo "filelistv2.php?dir=/ApplicationUpdate"
    echo "filelistv2.php?dir=/ApplicationUpdate/Missing/folder"
    echo "filelistv2.php?dir=/ApplicationUpdate/Quarrix/app/V12/main/Quarrix_20261201.zip"
    sed 's|^|filemd5.php?FilePath=/ApplicationUpdate/|' <<< "$files"
  } > "$work/queries"

  # The repository server's answers, taken before the publish adds its own files.
  start_repo_server "$repo_server" "$repo"
  fetch_all "$repo_url" "$ca_file" "$work/expected-answers"
  publish "$repo"
  start_nginx "$repo"
  fetch_all "$nginx_url" "$ca_file" "$work/answers"
  local n=0 query
  while IFS= read -r query; do
    cmp -s "$work/answers/$n" "$work/expected-answers/$n" ||
      fail "$query: nginx answers '$(head -c 100 "$work/answers/$n")', the repository server '$(head -c 100 "$work/expected-answers/$n")'"
    n=$((n + 1))
  done < "$work/queries"
  get "${nginx_url}filelistv2.php?dir=/ApplicationUpdate/"
  cmp -s "$work/body" <(printf 'FileList\nFetchwell\nQuarrix\nTovenly\n') || fail "the root listing with a trailing / differs"
  get "${nginx_url}filemd5.php?FilePath=/ApplicationUpdate/Quarrix/app/V12/main/Nothing.zip"
  [ "$status" = 404 ] || fail "MD5 of a missing file: HTTP $status"

  # Files: whole, ranged from an offset (a resumed download), past the end.
  local package="$repo/Quarrix/app/V12/main/Quarrix_20261201.zip" size
  local url="${nginx_url}ApplicationUpdate/Quarrix/app/V12/main/Quarrix_20261201.zip"
  size=$(stat -c %s "$package")
  get "$url"
  [ "$status" = 200 ] && cmp -s "$work/body" "$package" || fail "the package was not served whole: HTTP $status"
  get -D "$work/headers" -H "Range: bytes=1000-" "$url"
  [ "$status" = 206 ] || fail "a range request got HTTP $status"
  cmp -s "$work/body" <(tail -c +1001 "$package") || fail "the range is not the package's tail"
  grep -qi "^Content-Range: bytes 1000-$((size - 1))/$size" "$work/headers" || fail "wrong Content-Range"
  grep -qi '^Cache-Control: public, max-age=31536000, immutable' "$work/headers" || fail "packages are not immutable"
  # Several ranges at once, as an update that fetches only its changed entries asks: one multipart answer.
  get -D "$work/headers" -H "Range: bytes=0-9,100-109" "$url"
  [ "$status" = 206 ] && grep -qi '^Content-Type: multipart/byteranges' "$work/headers" ||
    fail "several ranges got HTTP $status without a multipart answer"
  get -D "$work/headers" -H "Range: bytes=$size-" "$url"
  [ "$status" = 416 ] && grep -qi "^Content-Range: bytes \*/$size" "$work/headers" ||
    fail "a range past the end got HTTP $status"
  get -D "$work/headers" "${nginx_url}filelistv2.php?dir=/ApplicationUpdate/Fetchwell"
  grep -qi '^Cache-Control: public, max-age=60' "$work/headers" || fail "listings are not short-lived"

  # The example site of the README passes nginx -t with its paths made real.
  sed -e "s|/etc/nginx/fetchwell/|$e2e_source/deploy/nginx/|" -e "s|/srv/fetchwell/ApplicationUpdate|$repo|" \
    -e "s|/etc/ssl/fetchwell/fullchain.pem|$nginx_prefix/tls/server.pem|" \
    -e "s|/etc/ssl/fetchwell/privkey.pem|$nginx_prefix/tls/server-key.pem|" \
    "$e2e_source/deploy/nginx/fetchwell-site.conf" > "$nginx_prefix/site.conf"
  local temp
  for temp in client_body proxy fastcgi uwsgi scgi; do echo "${temp}_temp_path $nginx_prefix/tmp/$temp;"; done \
    > "$nginx_prefix/temp-paths.conf"
  printf 'events {}\nhttp {\n    include %s;\n    include %s;\n}\n' "$nginx_prefix/temp-paths.conf" \
    "$nginx_prefix/site.conf" > "$nginx_prefix/site-test.conf"
  "$nginx_bin" -t -q -p "$nginx_prefix" -c "$nginx_prefix/site-test.conf" -e stderr 2>"$work/site-test.err" ||
    fail "the example site does not pass nginx -t: $(cat "$work/site-test.err")"
  echo "nginx answers as the repository server: ok ($n queries)"
}

case_traversal() {
  local repo="$work/www/ApplicationUpdate" secret="$work/secret"
  mkdir -p "$repo/Quarrix/app/V12/main" "$secret" "$repo/.hidden"
  echo "top secret" > "$secret/passwords.txt"
  echo "top secret" > "$work/www/passwords.txt"
  echo "top secret" > "$repo/.hidden/passwords.txt"
  echo "fine" > "$repo/Quarrix/inside.txt"
  # Answers planted behind the links: served only if a link were followed.
  printf 'FileList\npasswords.txt\n' > "$secret/@filelist"
  printf '0123456789abcdef0123456789abcdef' > "$secret/passwords.txt@md5"
  ln -s "$secret" "$repo/Quarrix/link"
  ln -s "$secret/passwords.txt" "$repo/Quarrix/app/V12/main/passwords.zip"
  publish "$repo"
  grep -q "Quarrix/link: symbolic link" "$work/publish.err" || fail "the link to a folder was not reported"
  grep -q "Quarrix/app/V12/main/passwords.zip: symbolic link" "$work/publish.err" ||
    fail "the link to a file was not reported"
  start_nginx "$repo"

  # target, expected status. Files are requested as sent (--path-as-is), so
  # nginx itself normalises "..", "%2e%2e" and "%2f" and answers 400 when the
  # result climbs above the root; query values are never decoded and anything
  # but plain names is refused with 403.
  local cases=(
    "ApplicationUpdate/../passwords.txt 404"
    "ApplicationUpdate/../../secret/passwords.txt 400"
    "ApplicationUpdate/%2e%2e/passwords.txt 404"
    "ApplicationUpdate/%2e%2e/%2e%2e/secret/passwords.txt 400"
    "ApplicationUpdate/..%2fpasswords.txt 404"
    "ApplicationUpdate/Quarrix/%2E%2E/%2E%2E/%2E%2E/secret/passwords.txt 400"
    "ApplicationUpdate/Quarrix/..%5c..%5cpasswords.txt 404"
    "ApplicationUpdate/Quarrix/link/passwords.txt 404"
    "ApplicationUpdate/Quarrix/app/V12/main/passwords.zip 404"
    "ApplicationUpdate/.hidden/passwords.txt 404"
    "ApplicationUpdate/%2ehidden/passwords.txt 404"
    "ApplicationUpdate/@manifest 404"
    "passwords.txt 404"
    "filelistv2.php?dir=/ApplicationUpdate/../secret 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix/../.. 403"
    "filelistv2.php?dir=/ApplicationUpdate/%2e%2e/%2e%2e/secret 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix/%2e%2e/%2e%2e 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix%2f..%2f..%2fsecret 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix%00/../../secret 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix\\..\\..\\secret 403"
    "filelistv2.php?dir=/ApplicationUpdate/.hidden 403"
    "filelistv2.php?dir=/etc 403"
    "filelistv2.php?dir=$secret 403"
    "filelistv2.php?dir=/ApplicationUpdateX 403"
    "filelistv2.php?dir=/ApplicationUpdate/Quarrix/link 200"
    "filemd5.php?FilePath=/ApplicationUpdate/../secret/passwords.txt 403"
    "filemd5.php?FilePath=/ApplicationUpdate/%2e%2e/secret/passwords.txt 403"
    "filemd5.php?FilePath=/ApplicationUpdate/Quarrix/inside.txt%00/../../secret/passwords.txt 403"
    "filemd5.php?FilePath=/ApplicationUpdate/Quarrix/link/passwords.txt 404"
    "filemd5.php?FilePath=/ApplicationUpdate/Quarrix/app/V12/main/passwords.zip 404"
    "filemd5.php?FilePath=/ApplicationUpdate 403"
  )
  local row target want failures=0
  for row in "${cases[@]}"; do
    target=${row% *}
    want=${row##* }
    get "$nginx_url$target"
    if [ "$status" != "$want" ]; then
      echo "  $target: HTTP $status, expected $want" >&2
      failures=$((failures + 1))
    fi
    # Nothing behind the root leaks, not even a name; a link to a folder lists empty.
    if grep -q -e "top secret" -e "passwords" -e "0123456789abcdef" "$work/body" ||
       { [ "$status" = 200 ] && [ "$(cat "$work/body")" != "FileList" ]; }; then
      echo "  $target: leaked $(head -c 100 "$work/body")" >&2
      failures=$((failures + 1))
    fi
  done
  [ $failures -eq 0 ] || fail "$failures traversal case(s) failed"

  get "${nginx_url}ApplicationUpdate/Quarrix/inside.txt"
  [ "$status" = 200 ] && [ "$(cat "$work/body")" = fine ] || fail "a file inside the root was not served"
  echo "nginx refuses traversal: ok (${#cases[@]} cases)"
}

case_auto_update() {
  local repo="$work/www/ApplicationUpdate"
  prepare_demo_update "$repo" "$fetchwell"
  publish "$repo"
  start_nginx "$repo"
  run_fetchwell_auto "$fetchwell" "-server=$nginx_url" "-prog_path=$target" -auto
  check_updated_install
  grep -q 'GET /ApplicationUpdate/Quarrix/app/V12/main/Quarrix_20261210_093000_hotfix_1.zip' \
    "$nginx_prefix/access.log" || fail "nginx did not serve the build"
  echo "auto update through nginx: ok"
}

case_server_choice() {
  [ -n "$answering" ] || fail "the answering Fetchwell program is needed"
  local repo="$work/www/ApplicationUpdate" dead="https://127.0.0.1:1/" program="$work/bin/Fetchwell"
  # A copy, published as the updater too: a program that differs from the
  # published updater replaces itself, and this one must not touch the build.
  mkdir -p "$work/bin"
  cp -p "$answering" "$program"
  prepare_demo_update "$repo" "$program"
  publish "$repo"
  start_nginx "$repo"
  run_fetchwell_auto env FETCHWELL_TEST_SERVER_CHOICE=connect "$program" "-server=$dead,$nginx_url" \
    "-prog_path=$target" -auto
  local out="$work/fetchwell.out" nginx_host=${nginx_url#https://}
  nginx_host=${nginx_host%/}
  grep -q "^server choice \[Select Update Server\] Cannot connect to 127.0.0.1:1 ($dead)\." "$out" ||
    { cat "$out"; fail "the server choice did not name the server that is down"; }
  grep -qx "server choice line 0: 127.0.0.1:1   -   $dead" "$out" &&
    grep -qx "server choice line 1 (selected): $nginx_host   -   $nginx_url" "$out" ||
    { cat "$out"; fail "the server choice did not list the -server= servers with the second selected"; }
  [ "$(grep -c '^server choice line ' "$out")" -eq 4 ] || { cat "$out"; fail "the built-in servers are not listed"; }
  check_updated_install
  echo "server choice with the first server down: ok"
}

case_publish_during_update() {
  local repo="$work/www/ApplicationUpdate" main="Quarrix/app/V12/main"
  prepare_demo_update "$repo" "$fetchwell"
  publish "$repo"
  start_nginx "$repo"

  # New builds keep arriving and being published: each a copy of the hotfix
  # build with its own version text and a large file, so transfers take a while.
  local stage="$work/stage" stop="$work/stop"
  mkdir -p "$stage"
  unzip -q "$repo/$main/Quarrix_20261210_093000_hotfix_1.zip" -d "$stage"
  head -c 8000000 /dev/urandom > "$stage/data/textures.bin"
  (
    for day in $(seq 10 39); do
      [ -e "$stop" ] && break
      printf 'Quarrix Designer V12 build 2027-01-%s\n' "$day" > "$stage/version.txt"
      (cd "$stage" && zip -q -0 -r "$work/next.zip" .)
      mv "$work/next.zip" "$repo/$main/Quarrix_202701${day}.zip"
      "$repo_server" publish --root "$repo" >/dev/null 2>>"$work/publisher.err" || echo "publish failed" >>"$work/publisher.err"
      echo "$day" >> "$work/published"
    done
  ) &
  e2e_pids+=($!)

  # A prober asks as a client does: every name in the listing must have its sum.
  (
    local n names name md5
    for n in $(seq 1 3000); do
      [ -e "$stop" ] && break
      curl -sS --cacert "$ca_file" -o "$work/probe.list" "${nginx_url}filelistv2.php?dir=/ApplicationUpdate/$main" ||
        echo "listing request failed" >> "$work/probe.err"
      [ "$(head -n 1 "$work/probe.list")" = FileList ] && [ "$(tail -c 1 "$work/probe.list" | od -An -c | tr -d ' ')" = '\n' ] ||
        echo "bad listing: $(head -c 200 "$work/probe.list")" >> "$work/probe.err"
      mapfile -t names < <(tail -n +2 "$work/probe.list")
      for name in "${names[@]}"; do
        md5=$(curl -sS --cacert "$ca_file" -w ' %{http_code}' "${nginx_url}filemd5.php?FilePath=/ApplicationUpdate/$main/$name" || true)
        [[ $md5 =~ ^[0-9a-f]{32}\ 200$ ]] || echo "listed $name but its MD5 answer is '$md5'" >> "$work/probe.err"
      done
      echo "$n" > "$work/probes"
    done
  ) &
  e2e_pids+=($!)

  while [ ! -s "$work/published" ]; do sleep 0.1; done
  run_fetchwell_auto "$fetchwell" "-server=$nginx_url" "-prog_path=$target" -auto
  touch "$stop"
  wait "${e2e_pids[@]:1}" 2>/dev/null || true

  [ -s "$work/probes" ] || fail "the prober did not finish one round while Fetchwell ran"
  [ ! -s "$work/probe.err" ] || { head -20 "$work/probe.err"; fail "a client saw an inconsistent repository"; }
  [ ! -s "$work/publisher.err" ] || fail "a publish failed: $(cat "$work/publisher.err")"
  local installed
  installed=$(sed -n 's/.*build //p' "$target/version.txt")
  [[ $installed == 2027-01-* ]] || fail "the build installed is not one published during the run: $installed"
  check_backup_and_work_folder
  echo "publishing while Fetchwell updates: ok ($(wc -l < "$work/published") publishes, $(cat "$work/probes") probes, installed build $installed)"
}

case_cli_update() {
  [ -n "$cli" ] || fail "fetchwell-cli is needed"
  local repo="$work/www/ApplicationUpdate"
  # fetchwell-cli copies the Fetchwell beside it into the program folder.
  mkdir -p "$work/bin"
  cp -p "$cli" "$fetchwell" "$work/bin/"
  prepare_demo_update "$repo" "$work/bin/Fetchwell"
  publish "$repo"
  start_nginx "$repo"
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" \
    XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$ca_file" timeout 180 "$work/bin/$(basename "$cli")" update \
    --server "$nginx_url" --prog-path "$target" --yes >"$work/cli.out" 2>&1 || status=$?
  [ $status -eq 0 ] || { cat "$work/cli.out"; fail "fetchwell-cli update exited with $status"; }
  XDG_CACHE_HOME="$work/cache"
  check_updated_install
  echo "fetchwell-cli update through nginx: ok"
}

case_hotfix_ranges() {
  [ -n "$cli" ] || fail "fetchwell-cli is needed"
  local repo="$work/www/ApplicationUpdate" main="Quarrix/app/V12/main" tree="$work/trees" i
  local base=Quarrix_20261201.zip hotfix=Quarrix_20261210_093000_hotfix_1.zip
  mkdir -p "$work/bin" "$work/keys"
  cp -p "$cli" "$fetchwell" "$work/bin/"
  "$e2e_source/scripts/make-demo-repo" "$repo" "$work/bin/Fetchwell" >/dev/null
  rm -rf "$repo/Quarrix/config"  # no machine configuration to choose
  # A base build of many entries, and a hotfix that changes two and adds one:
  # small enough entries that several land in one piece of a multipart answer.
  mkdir -p "$tree/base/data"
  unzip -q "$repo/$main/$base" Quarrix -d "$tree/base"
  for i in $(seq 1 60); do head -c $((2000 + i * 97)) /dev/urandom > "$tree/base/data/part-$i.bin"; done
  cp -a "$tree/base" "$tree/hotfix"
  head -c 5000 /dev/urandom > "$tree/hotfix/data/part-7.bin"
  head -c 3000 /dev/urandom > "$tree/hotfix/data/part-40.bin"
  echo "added by the hotfix" > "$tree/hotfix/data/new.txt"
  (cd "$tree/base" && zip -q -X -r "$repo/$main/$base" .)
  rm -f "$repo/$main/$hotfix"
  (cd "$tree/hotfix" && zip -q -X -r "$repo/$main/$hotfix" .)
  "$repo_server" keygen --unencrypted --public-key "$work/keys/release.pub" \
    --secret-key "$work/keys/release.key" >/dev/null
  "$repo_server" publish --root "$repo" --signing-key "$work/keys/release.key" >"$work/publish.out" 2>&1 ||
    fail "publish failed: $(cat "$work/publish.out")"
  chmod -R a+rX "$work/www"
  start_nginx "$repo"
  cli_env=(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CACHE_HOME="$work/cache"
    XDG_STATE_HOME="$work/state" XDG_CONFIG_HOME="$work/config" SSL_CERT_FILE="$ca_file")
  cli_run() {  # cli_run COMMAND BUILD [ARGS...]: output in $work/cli.out
    local command=$1 build=$2 status=0
    shift 2
    "${cli_env[@]}" timeout 180 "$work/bin/$(basename "$cli")" "$command" --server "$nginx_url" \
      --prog-path "$work/Quarrix" --trusted-key "$work/keys/release.pub" --build "$build" --yes "$@" \
      >"$work/cli.out" 2>&1 || status=$?
    [ $status -eq 0 ] || { cat "$work/cli.out"; fail "fetchwell-cli $command exited with $status"; }
  }
  local round finish
  for round in empty-cache cached; do
    rm -rf "$work/Quarrix" "$work/Quarrix-Backup"
    cli_run install "$base" --product Quarrix
    [ "$round" = cached ] || find "$work/cache" -name '*.zip*' -delete
    : > "$nginx_prefix/access.log"
    cli_run update "$hotfix"
    grep -q "Application: 3 of 62 files changed" "$work/cli.out" || { cat "$work/cli.out"; fail "$round: no plan line"; }
    ! grep -q "Downloading the whole package" "$work/cli.out" || { cat "$work/cli.out"; fail "$round: fell back"; }
    finish="SHA-256 verified - .* the changed entries"
    [ "$round" = empty-cache ] || finish="MD5 verified - .* the package put together"
    grep -q "$finish" "$work/cli.out" || { cat "$work/cli.out"; fail "$round: not finished as '$finish'"; }
    grep -q "GET /ApplicationUpdate/$main/$hotfix HTTP/1.1\" 206" "$nginx_prefix/access.log" ||
      fail "$round: nginx answered no range request for the hotfix"
    ! grep -q "GET /ApplicationUpdate/$main/$hotfix HTTP/1.1\" 200" "$nginx_prefix/access.log" ||
      fail "$round: the whole hotfix was downloaded"
    # The other packages (ext, resources) lie beside the application's files.
    (cd "$tree/hotfix" && find . -type f) | while IFS= read -r i; do
      cmp -s "$tree/hotfix/$i" "$work/Quarrix/$i" || fail "$round: $i is not the hotfix's"
    done
  done
  echo "hotfix through nginx moved only its changed entries: ok"
}

case "$case_name" in
  answers) case_answers ;;
  traversal) case_traversal ;;
  auto-update) case_auto_update ;;
  server-choice) case_server_choice ;;
  publish-during-update) case_publish_during_update ;;
  cli-update) case_cli_update ;;
  hotfix-ranges) case_hotfix_ranges ;;
  *) fail "unknown case $case_name" ;;
esac
