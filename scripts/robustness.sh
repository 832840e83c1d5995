#!/usr/bin/env bash
# The robustness stage of CI: the whole native suite under AddressSanitizer with
# UndefinedBehaviorSanitizer, the concurrency suites (CTest label "tsan") under
# ThreadSanitizer, the fault-injection, allocation-failure and lifetime suites
# (label "robustness"), and the fuzz gate (fuzz/run: the kept inputs, then a fixed
# number of runs from a fixed seed per target). Fails on any sanitizer report,
# failed test or fuzzing finding.
#
#   scripts/robustness.sh [STAGE...]     stages: asan tsan robustness fuzz (default: all)
#
# Environment: VT_JOBS (build and test jobs, default all cores); fuzz/run's
# VT_FUZZ_RUNS and VT_FUZZ_SEED. Builds in build-asan/, build-tsan/, build-fuzz/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VT_JOBS:-$(nproc)}
stages=("$@")
[ ${#stages[@]} -eq 0 ] && stages=(asan tsan robustness fuzz)
wants() { local s; for s in "${stages[@]}"; do [ "$s" = "$1" ] && return 0; done; return 1; }

stage() {
  local name=$1 started=$EPOCHREALTIME status=0
  shift
  "$@" || status=$?
  awk -v name="$name" -v from="$started" -v to="$EPOCHREALTIME" -v s="$status" \
    'BEGIN { printf "robustness.sh: %s took %.1f s%s\n", name, to - from, s == 0 ? "" : " (FAILED)" }'
  return $status
}

configure() {  # configure DIR OPTIONS...
  local dir=$1
  shift
  local generator=()
  command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ] && generator=(-G Ninja)
  cmake -S "$root" -B "$dir" "${generator[@]}" "$@" >/dev/null
}

# Every sanitizer report ends the process with a failure; leaks are reported.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
# GCC 12's LeakSanitizer crashes ("Tracer caught signal 11", "DTLS ... at 0xf38")
# when it scans the dynamic thread-local storage of a module that was unloaded
# (the suites load and unload the component and the plug-ins, which have
# thread_local variables). Thread-local storage is then no root of the leak scan:
# an object reachable only from there would be reported, none is missed.
# What glibc keeps only in thread-local storage is suppressed by name (lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-use_tls=0:suppressions=$root/scripts/lsan.supp}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

bash "$root/scripts/deps.sh"

status=0
asan=$root/build-asan
tsan=$root/build-tsan

# Sanitized builds without optimisation and with line tables only: they compile
# in less than half the time of -O1 -g, and the reports still name every line.
# Benchmarks are left out.
build_asan() {
  configure "$asan" -DVT_ASAN=ON -DVT_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-g1 \
    -DCMAKE_CXX_FLAGS_DEBUG=-g1 && cmake --build "$asan" -j "$jobs"
}
build_tsan() {
  configure "$tsan" -DVT_TSAN=ON -DVT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" &&
    cmake --build "$tsan" -j "$jobs" --target "$@"
}

if wants asan || wants robustness || wants tsan; then
  stage "ASan+UBSan build" build_asan || exit 1
fi
if wants asan; then
  # LeakSanitizer's exit-time tracer itself dies (signal 11 in its StopTheWorld) at
  # the end of some device-layer test processes, depending on the heap's layout, so
  # the whole suite runs with address and undefined-behaviour checks but without
  # leak detection; the robustness suites below (allocation failures, lifetimes,
  # release orders) keep LeakSanitizer on.
  stage "ASan+UBSan suite" env ASAN_OPTIONS="${ASAN_OPTIONS//detect_leaks=1/detect_leaks=0}" \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 300 -LE robustness ||
    status=1
fi
if wants robustness; then
  stage "fault injection, allocation failures, lifetimes (ASan)" \
    ctest --test-dir "$asan" --output-on-failure -j "$jobs" --timeout 300 -L robustness || status=1
fi

if wants tsan; then
  # The suites labelled "tsan", found through the ASan build's test list (the same
  # targets exist in both configurations); only they and what they need are built.
  mapfile -t tsan_targets < <(ctest --test-dir "$asan" -N -L tsan --show-only=json-v1 |
    python3 -c 'import json, os, sys
seen = []
for t in json.load(sys.stdin).get("tests", []):
    name = os.path.basename(t["command"][0])
    if name not in seen:
        seen.append(name)
print("\n".join(seen))')
  if [ ${#tsan_targets[@]} -eq 0 ] || [ -z "${tsan_targets[0]}" ]; then
    echo "robustness.sh: no suite carries the label tsan" >&2
    status=1
  else
    echo "robustness.sh: ThreadSanitizer suites: ${tsan_targets[*]}"
    stage "TSan build" build_tsan "${tsan_targets[@]}" || status=1
    # ThreadSanitizer needs the address-space layout it expects: without address
    # randomisation when the kernel randomises more than it can map.
    runner=()
    if command -v setarch >/dev/null && setarch "$(uname -m)" -R true 2>/dev/null; then
      runner=(setarch "$(uname -m)" -R)
    fi
    stage "TSan suites" "${runner[@]}" ctest --test-dir "$tsan" --output-on-failure -j "$jobs" --timeout 600 -L tsan ||
      status=1
  fi
fi

if wants fuzz; then
  stage "fuzz gate (kept inputs, fixed runs and seed)" env VT_JOBS="$jobs" bash "$root/fuzz/run" || status=1
fi

[ "$status" -eq 0 ] && echo "robustness.sh: no finding" || echo "robustness.sh: FAILED" >&2
exit $status
