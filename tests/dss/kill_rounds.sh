#!/usr/bin/env bash
# tests/dss/kill_rounds.sh [ROUNDS] [BUILD_DIR]: the kill -9 test of header edits at
# full length (200 rounds by default; the gate runs 20). Each round starts a process
# that edits a DSS file's header without end, kills it with SIGKILL, and checks that
# the file holds one whole header and that ffmpeg decodes it.
set -euo pipefail
rounds=${1:-200}
build=${2:-$(cd "$(dirname "$0")/../.." && pwd)/build}
VT_DSS_KILL_ROUNDS=$rounds exec "$build/tests/dss/dss_module_tests" --gtest_filter='KillEdit.*'
