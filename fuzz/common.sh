# Sourced by fuzz/run and fuzz/campaign: the fuzz build and the sanitizer settings.
#
#   fuzz_build TARGET...   configures build-fuzz/ (clang 14, AddressSanitizer +
#                          UndefinedBehaviorSanitizer, libFuzzer) and builds the targets
#   fuzz_kept TARGET       sets `kept` to the kept input folders of the target: its
#                          seed corpus (fuzz/corpus/TARGET) and past findings
#                          (fuzz/regressions/TARGET)
#   fuzz_report LOG        prints the lines of a log that name a finding
#
# Environment: VT_JOBS (build jobs, default all cores), VT_FUZZ_BUILD_DIR (default
# build-fuzz).
fuzz_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fuzz_build_dir=${VT_FUZZ_BUILD_DIR:-$fuzz_root/build-fuzz}
fuzz_all_targets=(registry_format_fuzz sim_profile_fuzz sim_state_fuzz invoke_fuzz dss_header_fuzz)

fuzz_build() {
  local generator=()
  command -v ninja >/dev/null && [ ! -f "$fuzz_build_dir/Makefile" ] && generator=(-G Ninja)
  cmake -S "$fuzz_root" -B "$fuzz_build_dir" "${generator[@]}" -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DVT_ASAN=ON -DVT_FUZZ=ON -DVT_BENCH=OFF >/dev/null &&
    cmake --build "$fuzz_build_dir" -j "${VT_JOBS:-$(nproc)}" --target "$@"
}

fuzz_kept() {
  kept=()
  local d
  for d in "$fuzz_root/fuzz/corpus/$1" "$fuzz_root/fuzz/regressions/$1"; do
    [ -d "$d" ] && kept+=("$d")
  done
  return 0
}

fuzz_report() {
  grep -m5 -E 'ERROR|runtime error|^invoke: .*[(]object |: .*(escaped|accepted|left|names|changes|problems)' "$1" >&2 || true
}

# clang's sanitizers name source lines through llvm-symbolizer, which Debian's
# llvm-14 installs as /usr/lib/llvm-14/bin/llvm-symbolizer (the unversioned name
# comes with the package llvm only).
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && [ -x /usr/lib/llvm-14/bin/llvm-symbolizer ]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
