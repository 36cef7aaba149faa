#!/usr/bin/env bash
# Fetchwell's MSI under Wine's msiexec, silently as an administrator's
# software distribution would run it: a per-user install (files, Start-menu
# shortcut, uninstall entry), a newer package replacing it, an older one
# refused, the installed fetchwell-cli.exe installing and updating a demo
# installation from the Linux repository server on loopback, an uninstall
# that leaves nothing but the user's logs; then the per-machine package
# from the same source, installed and removed. A fresh Wine prefix each
# run, so that what is left behind is this run's.
# Usage: msi_under_wine.sh STAGE MAKE_MSI VERSION ARCH PRODUCT PUBLISHER REPO_SERVER MAKE_DEMO_REPO WINE_RUN PREFIX
set -euo pipefail
trap 'echo "FAILED: line $LINENO: $BASH_COMMAND (status $?)" >&2' ERR
stage=$1 make_msi=$2 version=$3 arch=$4 product=$5 publisher=$6 server=$7 make_repo=$8 wine_run=$9
export FETCHWELL_WINEPREFIX=${10}
export WINEPREFIX=$FETCHWELL_WINEPREFIX
command -v wixl >/dev/null || { echo "wixl is not installed: skipped"; exit 77; }
command -v msiinfo >/dev/null || { echo "msiinfo is not installed: skipped"; exit 77; }

work=$(mktemp -d)
server_pid=
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  /usr/lib/wine/wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$(dirname "$0")/../cli/wine_test_lib.sh"

# The packages: this build's, one a patch level newer and the per-machine one.
IFS=. read -r major minor patch <<<"$version"
newer_version=$major.$minor.$((patch + 1))
"$make_msi" "$stage" "$work/old.msi" "$version" perUser "$arch" "$product" "$publisher"
"$make_msi" "$stage" "$work/new.msi" "$newer_version" perUser "$arch" "$product" "$publisher"
"$make_msi" "$stage" "$work/machine.msi" "$version" perMachine "$arch" "$product" "$publisher"
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
old_code=$(product_code "$work/old.msi")
new_code=$(product_code "$work/new.msi")
[ -n "$old_code" ] && [ "$old_code" != "$new_code" ] || fail "product codes: '$old_code' '$new_code'"
# Word count bit 3: the package asks for no elevation; the machine's does.
word_count() { msiinfo suminfo "$1" | sed -n 's/^Source: \([0-9]*\).*/\1/p'; }
(($(word_count "$work/old.msi") & 8)) || fail "the per-user package asks for elevation"
(($(word_count "$work/machine.msi") & 8)) && fail "the per-machine package asks for no elevation"

rm -rf "$FETCHWELL_WINEPREFIX"
"$wine_run" --prepare
drive_c=$FETCHWELL_WINEPREFIX/drive_c
profile=$drive_c/users/$(id -un)
local_programs=$profile/AppData/Local/Programs/Fetchwell
start_menu="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
shortcut="$start_menu/$product.lnk"

msiexec() {
  local status=0
  "$wine_run" msiexec "$@" /qn </dev/null >"$work/msiexec.out" 2>&1 || status=$?
  echo "$status"
}

# The uninstall entries named PRODUCT, as "KEY|DisplayVersion|Publisher"
# lines, from both hives.
uninstall_entries() {
  local root
  for root in HKLM HKCU; do
    "$wine_run" reg query "$root\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s </dev/null 2>/dev/null || true
  done | tr -d '\r' | awk -v product="$product" '
    /^HKEY_/ { key = $0; name = ""; ver = ""; pub = ""; next }
    $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
    $1 == "DisplayVersion" { ver = $3 }
    $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); pub = $0 }
    /^$/ && key != "" { if (name == product) print key "|" ver "|" pub; key = "" }
    END { if (key != "" && name == product) print key "|" ver "|" pub }'
}

expect_installed() {  # FOLDER VERSION PRODUCT_CODE
  local folder=$1 want_version=$2 code=$3 name entries
  for name in Fetchwell.exe fetchwell-cli.exe licenses.txt; do
    cmp -s "$stage/$name" "$folder/$name" || fail "$folder/$name is not the package's"
  done
  entries=$(uninstall_entries)
  [ "$(wc -l <<<"$entries")" = 1 ] || fail "uninstall entries: $entries"
  [[ $entries == *"\\$code|$want_version|$publisher" ]] || fail "uninstall entry: $entries (want $code, $want_version)"
}

# Everything of ours in the prefix outside the folders named, as paths.
leftovers() {
  find "$drive_c" \( -iname '*fetchwell*' -o -iname "*$product*" -o -iname "*$publisher*" \) | sort
}

# 1. A silent per-user install.
status=$(msiexec /i "$(windows_path "$work/old.msi")")
[ "$status" = 0 ] || fail "install exited $status: $(cat "$work/msiexec.out")"
expect_installed "$local_programs" "$version" "$old_code"
[ -f "$shortcut" ] || fail "no Start-menu shortcut: $(ls "$start_menu")"
grep -qa 'Fetchwell.exe' "$shortcut" || fail "the shortcut does not name Fetchwell.exe"
[ ! -e "$drive_c/Program Files/Fetchwell" ] || fail "the per-user package wrote to Program Files"

# 2. The newer package replaces it: one entry, the new product code.
status=$(msiexec /i "$(windows_path "$work/new.msi")")
[ "$status" = 0 ] || fail "upgrade exited $status: $(cat "$work/msiexec.out")"
expect_installed "$local_programs" "$newer_version" "$new_code"
[ -f "$shortcut" ] || fail "the upgrade lost the Start-menu shortcut"

# 3. The older package refuses to replace the newer, which stays.
status=$(msiexec /i "$(windows_path "$work/old.msi")")
[ "$status" != 0 ] || fail "the older package replaced the newer"
expect_installed "$local_programs" "$newer_version" "$new_code"

# 4. The installed tool installs and updates a demo installation; the
# update copies the installed Fetchwell.exe into the program folder.
FETCHWELL_EXE_SUFFIX=.exe "$make_repo" "$work/root" "$local_programs/Fetchwell.exe" >/dev/null
start_repo_server
export SSL_CERT_FILE
SSL_CERT_FILE=$(windows_path "$work/tls/ca.pem")
register_vc_runtime
cli() {
  local status=0
  "$wine_run" "$(windows_path "$local_programs/fetchwell-cli.exe")" "$@" --server "$url" \
    </dev/null >"$work/out" 2>&1 || status=$?
  echo "$status"
}
target=$(windows_path "$work/Quarrix")
status=$(cli install -p "$target" --product Quarrix --version V11 --yes)
[ "$status" = 0 ] || fail "install exited $status: $(cat "$work/out")"
grep -q 'V11 build' "$work/Quarrix/version.txt" || fail "install: $(cat "$work/out")"
status=$(cli update -p "$target" --version V12 --yes)
[ "$status" = 0 ] || fail "update exited $status: $(cat "$work/out")"
grep -q 'V12 build' "$work/Quarrix/version.txt" || fail "update: $(cat "$work/out")"
cmp -s "$local_programs/Fetchwell.exe" "$work/Quarrix/Fetchwell.exe" || fail "the updater was not copied: $(cat "$work/out")"
kill "$server_pid"
server_pid=
logs=$profile/AppData/Local/Fetchwell
ls "$logs"/*.log >/dev/null 2>&1 || fail "no log in $logs: $(ls -R "$logs" 2>&1)"

# 5. A silent uninstall leaves the user's logs (and the demo installation,
# which is the user's too), nothing else.
status=$(msiexec /x "$new_code")
[ "$status" = 0 ] || fail "uninstall exited $status: $(cat "$work/msiexec.out")"
[ -z "$(uninstall_entries)" ] || fail "uninstall entry left: $(uninstall_entries)"
"$wine_run" reg query "HKCU\\Software\\$publisher" </dev/null >/dev/null 2>&1 &&
  fail "registry left: $("$wine_run" reg query "HKCU\\Software\\$publisher" /s </dev/null 2>&1)"
left=$(leftovers | grep -v "^$logs\(/\|$\)" || true)
[ -z "$left" ] || fail "left behind: $left"
ls "$logs"/*.log >/dev/null 2>&1 || fail "the uninstall removed the user's logs"
[ -f "$work/Quarrix/Fetchwell.exe" ] || fail "the uninstall touched the demo installation"

# 6. The per-machine package: Program Files, the same entry, removed cleanly.
status=$(msiexec /i "$(windows_path "$work/machine.msi")")
[ "$status" = 0 ] || fail "per-machine install exited $status: $(cat "$work/msiexec.out")"
expect_installed "$drive_c/Program Files/Fetchwell" "$version" "$(product_code "$work/machine.msi")"
# Windows puts it into the common Start menu; Wine's msiexec keeps
# ProgramMenuFolder in the user's even for an install for all users.
[ -f "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk" ] || [ -f "$shortcut" ] ||
  fail "no Start-menu shortcut: $(leftovers)"
status=$(msiexec /x "$(windows_path "$work/machine.msi")")
[ "$status" = 0 ] || fail "per-machine uninstall exited $status: $(cat "$work/msiexec.out")"
[ -z "$(uninstall_entries)" ] || fail "uninstall entry left: $(uninstall_entries)"
left=$(leftovers | grep -v "^$logs\(/\|$\)" || true)
[ -z "$left" ] || fail "left behind: $left"
echo "install, upgrade, refused downgrade, update by the installed tool, uninstall; per machine: done"
