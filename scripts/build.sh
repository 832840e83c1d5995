#!/usr/bin/env bash
# build.sh NAME [cmake options...]: configures and builds build-NAME (or build for "native").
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
cmake --build "$dir" -j "$jobs"
