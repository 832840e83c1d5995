#!/usr/bin/env bash
# One command from a fresh clone to the component's main job: installs what is
# missing, builds, and runs the command line against the embedded default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" native -DCMAKE_BUILD_TYPE=RelWithDebInfo
"$root/build/cli/vtsp" version
