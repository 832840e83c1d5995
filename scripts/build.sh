#!/usr/bin/env bash
# build.sh NAME [cmake options...]: configures and builds build-NAME (or build for "native").
# VT_TARGETS="a b" builds only those targets (and what they need), for example vt_main.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1; shift
case "$name" in
  native) dir=$root/build ;;
  windows) dir=$root/build-windows; set -- -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" ;;
  *) dir=$root/build-$name ;;
esac
jobs=${VT_JOBS:-$(nproc)}
generator=()
command -v ninja >/dev/null && [ ! -f "$dir/Makefile" ] && generator=(-G Ninja)
cmake -S "$root" -B "$dir" "${generator[@]}" "$@" >/dev/null
targets=()
[ -n "${VT_TARGETS:-}" ] && targets=(--target $VT_TARGETS)
cmake --build "$dir" -j "$jobs" "${targets[@]}"
