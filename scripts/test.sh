#!/usr/bin/env bash
# Builds every configuration from scratch where needed and runs the test suites:
# the Windows build's suites under Wine first, the native suite last.
# The last line printed is ctest's summary of the native suite; the exit status
# is non-zero when either suite failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VT_JOBS:-$(nproc)}

# stage NAME COMMAND...: runs a stage and reports how long it took.
stage() {
  local name=$1 started=$EPOCHREALTIME status=0
  shift
  "$@" || status=$?
  awk -v name="$name" -v from="$started" -v to="$EPOCHREALTIME" \
    'BEGIN { printf "test.sh: %s took %.1f s\n", name, to - from }'
  return $status
}

stage "installing packages" bash "$root/scripts/deps.sh"

# The Windows build must always compile and link.
stage "Windows build" bash "$root/scripts/build.sh" windows -DCMAKE_BUILD_TYPE=Release

# Its suites run under Wine, in the build's own prefix with one persistent
# wineserver for the whole run (stopped again on exit). A case runs once: one
# that fails fails the stage.
windows_status=0
wine_tools=$root/build-windows/wine
if [ -x "$wine_tools/prefix" ]; then
  trap '"$wine_tools/prefix" down >/dev/null 2>&1 || true' EXIT
  stage "Wine prefix" "$wine_tools/prefix" up
  stage "Windows suites under Wine" \
    ctest --test-dir "$root/build-windows" --output-on-failure -j "$jobs" --timeout 300 || windows_status=$?
else
  echo "test.sh: the Windows build found no Wine (see cmake/Wine.cmake): its suites did not run" >&2
  windows_status=1
fi

# The native suite under AddressSanitizer+UndefinedBehaviorSanitizer, the
# concurrency suites under ThreadSanitizer, fault injection and short fuzzing.
robustness_status=0
stage "robustness (sanitizers, fault injection, fuzzing)" bash "$root/scripts/robustness.sh" || robustness_status=$?

stage "native build" bash "$root/scripts/build.sh" native -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_BUILD_TESTS=ON
native_status=0
ctest --test-dir "$root/build" --output-on-failure -j "$jobs" --timeout 300 || native_status=$?
[ "$windows_status" -eq 0 ] && [ "$robustness_status" -eq 0 ] && [ "$native_status" -eq 0 ]
