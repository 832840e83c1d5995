#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the Windows cross build need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  build-essential cmake ninja-build python3 pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libavcodec-dev libavformat-dev libswresample-dev libavutil-dev ffmpeg
  nlohmann-json3-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools wine64 libwine-dev
  valgrind strace
  clang-14 libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
