#!/usr/bin/env bash
# run.sh FIXTURE TOOLS MODULE PLUGINS PROFILES STATE BENCH [CALLS]
#
# Runs invoke_bench under Wine in the client tests' prefix: registers the
# component and configures the virtual recorder there (FIXTURE up, the fixture of
# the client tests), runs BENCH with a fresh state folder, then unregisters the
# component and stops the prefix's wineserver (FIXTURE down). The build's target
# wine_invoke_bench_run calls it with the right arguments.
set -uo pipefail
if [ $# -lt 7 ]; then
  echo "usage: run.sh FIXTURE TOOLS MODULE PLUGINS PROFILES STATE BENCH [CALLS]" >&2
  exit 2
fi
fixture=$1 tools=$2 module=$3 plugins=$4 profiles=$5 state=$6 bench=$7
shift 7
bash "$fixture" up "$tools" "$module" "$plugins" "$profiles" "$state" >/dev/null || exit 1
trap 'bash "$fixture" down "$tools" "$module" "$plugins" "$profiles" "$state" >/dev/null' EXIT
"$tools/run" "$bench" "Z:${state//\//\\}\\bench" "$@"
