#!/usr/bin/env bash
# check-installed.sh BUILD EXAMPLE: installs the build folder BUILD into a fresh
# temporary prefix, builds the example client EXAMPLE outside the tree against that
# prefix only (once with pkg-config, once with find_package), registers the installed
# component and virtual recorder in a private registry, and runs both programs:
# list the devices, read the recorder's configuration, receive the notifications of
# a device detached and attached by `vtsp sim` from another process.
#
# For the Windows build (BUILD holds wine/env.sh) the example is cross-compiled
# with mingw-w64 and everything runs under Wine, in a Wine prefix of its own.
set -euo pipefail
build=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
source_root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/vtsdk.XXXXXX)
watcher=
windows=
[ -f "$build/wine/env.sh" ] && windows=1
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  [ -n "$windows" ] && WINEPREFIX=$work/wine "$VT_WINESERVER" -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-installed: $*" >&2; exit 1; }
quiet() {  # quiet LOG COMMAND...: runs the command, shows its output only when it fails
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; return 1; }
}

prefix=$work/prefix
quiet "$work/install.log" cmake --install "$build" --prefix "$prefix" || fail "cmake --install failed"

# Only the prefix: no include or library folder of the tree is visible to the builds.
pc=$(find "$prefix" -name veltra-service-provider.pc)
[ -n "$pc" ] || fail "no veltra-service-provider.pc was installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
cmake_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release)
make_args=()
exe= module=.so
if [ -n "$windows" ]; then
  # The product links the C++ runtime statically; so does the example.
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$source_root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_EXE_LINKER_FLAGS=-static)
  make_args=(CXX=x86_64-w64-mingw32-g++-posix RPATH= LDFLAGS=-static)
  exe=.exe module=.dll
fi
mkdir "$work/pc"
quiet "$work/make.log" make -C "$example" O="$work/pc" "${make_args[@]}" || fail "the pkg-config build failed"
quiet "$work/cmake.log" cmake -S "$example" -B "$work/cm" "${cmake_args[@]}" || fail "configuring the find_package build failed"
quiet "$work/cmake.log" cmake --build "$work/cm" || fail "the find_package build failed"

# A private registry, state and runtime folder (the virtual recorder's devices are
# shared through them); on Windows a private Wine prefix.
export VTSP_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
       XDG_RUNTIME_DIR=$work/run HOME=$work/home
mkdir -p "$VTSP_REGISTRY_ROOT" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
run=() watch_run=()
shown() { printf '%s' "$1"; }  # a path as the programs print it
if [ -n "$windows" ]; then
  # shellcheck source=/dev/null
  . "$build/wine/env.sh"
  export VT_WINE_PREFIX=$work/wine
  run=(bash "$source_root/scripts/wine/run.sh")
  # The watcher's lines are read while it runs: straight from Wine into the file
  # (run.sh passes output on only in blocks), carriage returns removed when read.
  watch_run=(env WINEPREFIX="$VT_WINE_PREFIX" WINEDEBUG=-all "$VT_WINE")
  shown() { printf 'Z:%s' "${1//\//\\}"; }
fi
watched() { tr -d '\r' <"$work/watch.txt"; }
vtsp=("${run[@]}" "$prefix/bin/vtsp$exe")
pkgvar() { pkg-config --variable="$1" veltra-service-provider; }
canonical() { (cd "$1" && pwd); }

# The installed vtsp chooses the installed module, plug-in folder and profiles.
"${vtsp[@]}" register >"$work/register.txt" || fail "vtsp register failed"
grep -qF "registered $(shown "$(canonical "$(pkgvar moduledir)")/vtadsp")" "$work/register.txt" ||
  fail "vtsp register chose another module: $(cat "$work/register.txt")"
"${vtsp[@]}" sim setup >"$work/setup.txt" || fail "vtsp sim setup failed"
grep -qxF "plug-in vtadcomsim$module from $(shown "$(canonical "$(pkgvar plugindir)")")" "$work/setup.txt" &&
  grep -qxF "profiles from $(shown "$(canonical "$(pkgvar profiledir)")")" "$work/setup.txt" ||
  fail "vtsp sim setup chose other folders: $(cat "$work/setup.txt")"
"${vtsp[@]}" files setup >"$work/storage.txt" || fail "vtsp files setup failed"
if [ -z "$windows" ]; then
  folder=$(sed -n 's/^file-access library folder: //p' "$work/storage.txt")
  [ -n "$folder" ] && [ "$(canonical "$folder")" = "$(canonical "$(pkgvar fileaccessdir)")" ] ||
    fail "vtsp files setup chose another folder: $(cat "$work/storage.txt")"
  # The installed audio module: a bundled recording decoded, a new one encoded.
  quiet "$work/convert.log" "${vtsp[@]}" dss convert "$prefix/share/veltra/recordings/DS0003.DSS" \
    "$work/installed.wav" --quiet || fail "the installed vtsp does not convert"
  quiet "$work/create.log" "${vtsp[@]}" dss create "$work/installed.dss" --seconds 1 ||
    fail "the installed vtsp does not create a recording"
fi

for client in "$work/pc/recorder_client$exe" "$work/cm/recorder_client$exe"; do
  echo "== $client"
  "${run[@]}" "$client" list | tee "$work/list.txt"
  grep -qx '0x201  DR7501042  DR-750 Digital Voice Recorder' "$work/list.txt" || fail "list lacks the DR-750 recorder"
  grep -qx '0x202  LM500815  LM-50 Dictation Microphone' "$work/list.txt" || fail "list lacks the LM-50 microphone"
  "${run[@]}" "$client" config DR7501042 | tee "$work/config.txt"
  grep -qx 'SerialID      DR7501042' "$work/config.txt" || fail "config printed no SerialID"
  grep -q '^FolderName\[0\] .' "$work/config.txt" || fail "config printed no folder name"
  # A microphone has no recorder configuration: a failure, by name.
  if "${run[@]}" "$client" config LM500815 2>"$work/err.txt"; then fail "config of a microphone succeeded"; fi
  grep -q 'failed: E_NOINTERFACE (0x80004002)' "$work/err.txt" ||
    fail "config of a microphone: $(cat "$work/err.txt")"

  # watch: once it prints "watching" (its sink is registered) the microphone is
  # detached and attached again from another process.
  : >"$work/watch.txt"
  "${watch_run[@]}" "$client" watch 2 >"$work/watch.txt" &
  watcher=$!
  for _ in $(seq 1200); do
    watched | grep -qx 'watching' && break
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.05
  done
  watched | grep -qx 'watching' || fail "watch did not start: $(watched)"
  "${vtsp[@]}" sim detach LM500815 >/dev/null || fail "vtsp sim detach failed"
  "${vtsp[@]}" sim attach "$(shown "$(canonical "$(pkgvar profiledir)")/lm50-microphone.json")" >/dev/null ||
    fail "vtsp sim attach failed"
  status=0
  wait "$watcher" || status=$?
  watcher=
  watched
  [ "$status" -eq 0 ] || fail "watch ended with status $status"
  watched | grep -q '^notify 1726 device 0x202 ' || fail "watch did not see the microphone removed"
  watched | grep -q '^notify 1725 device ' || fail "watch did not see the microphone arrive"
done
echo "check-installed: the installed SDK builds and runs the example client both ways"
