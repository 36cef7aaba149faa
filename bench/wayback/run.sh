#!/bin/sh
# The way back drill on a fleet: INSTALLATIONS (50) real small installations
# on a build marked bad, each with its backups, each sent back by
# fetchwell-cli update against the repository server on loopback. Prints how
# many end on the good build and how many packages were asked for (0).
set -eu
build=${1:-build/default}
count=${2:-50}
cmake --build "$build" --target cli_program_tests fetchwell-cli
FETCHWELL_DRILL_INSTALLATIONS=$count \
  "$build/tests/cli/cli_program_tests" --gtest_filter='WayBack.Drill*'
