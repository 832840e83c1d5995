#!/usr/bin/env bash
# Builds every configuration from scratch where needed and runs the test suites.
# The last line printed is ctest's summary of the native suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"

# The Windows build must always compile and link.
bash "$root/scripts/build.sh" windows -DCMAKE_BUILD_TYPE=Release

bash "$root/scripts/build.sh" native -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$root/build" --output-on-failure -j "${VT_JOBS:-$(nproc)}" --timeout 300
