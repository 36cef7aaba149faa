#!/usr/bin/env bash
# Updates an older demo installation in a folder whose name holds a blank,
# with "Fetchwell -auto" in an offscreen window, and checks the result: the
# window closed itself, the tree equals the new build's packages laid over
# the old one (modes included), a backup zip stands beside it, and the log
# file holds the job from "Update started - " to "Done".
set -euo pipefail
fetchwell=$1
server=$2
source "$(dirname "$0")/lib.sh"

prepare_demo_update "$work/repo" "$fetchwell"
start_repo_server "$server" "$work/repo"
run_fetchwell_auto "$fetchwell" "-server=$repo_url" "-prog_path=$target" -auto
check_updated_install
echo "auto update end to end: ok"
