#!/usr/bin/env bash
# check-installed.sh BUILD EXAMPLE: installs the build folder BUILD into a fresh
# temporary prefix, builds the example client EXAMPLE outside the tree against that
# prefix only (once with pkg-config, once with find_package), registers the installed
# component and virtual recorder in a private registry, and runs both programs:
# list the devices, read the recorder's configuration, receive the notification of
# a device removed through the virtual recorder's control channel.
set -euo pipefail
build=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/vtsdk.XXXXXX)
watcher=
cleanup() {
  [ -n "$watcher" ] && kill "$watcher" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-installed: $*" >&2; exit 1; }

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install failed"; }

# Only the prefix: no include or library folder of the tree is visible to the builds.
pc=$(find "$prefix" -name veltra-service-provider.pc)
[ -n "$pc" ] || fail "no veltra-service-provider.pc was installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
mkdir "$work/pc"
make -s -C "$example" O="$work/pc" >"$work/make.log" 2>&1 || { cat "$work/make.log"; fail "the pkg-config build failed"; }
cmake -S "$example" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release >"$work/cmake.log" 2>&1 &&
  cmake --build "$work/cm" >>"$work/cmake.log" 2>&1 || { cat "$work/cmake.log"; fail "the find_package build failed"; }

# A private registry, state and runtime folder (the control channel's socket).
export VTSP_REGISTRY_ROOT=$work/registry XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state \
       XDG_RUNTIME_DIR=$work/run HOME=$work/home
mkdir -p "$VTSP_REGISTRY_ROOT" "$XDG_CONFIG_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$HOME"
chmod 700 "$XDG_RUNTIME_DIR"
vtsp=$prefix/bin/vtsp
"$vtsp" register >/dev/null
"$vtsp" sim setup >/dev/null
# The installed vtsp chose the installed module, plug-in folder and profiles.
for dir in moduledir plugindir profiledir; do
  path=$(cd "$(pkg-config --variable=$dir veltra-service-provider)" && pwd)
  grep -rqF "$path" "$VTSP_REGISTRY_ROOT" || fail "the registry does not name the installed $dir $path"
done

for client in "$work/pc/recorder_client" "$work/cm/recorder_client"; do
  echo "== $client"
  "$client" list | tee "$work/list.txt"
  grep -q '^0x201  DR7501042  DR-750 Digital Voice Recorder$' "$work/list.txt" || fail "list lacks the DR-750 recorder"
  grep -q '^0x202  LM500815  LM-50 Dictation Microphone$' "$work/list.txt" || fail "list lacks the LM-50 microphone"
  "$client" config DR7501042 | tee "$work/config.txt"
  grep -q '^SerialID      ' "$work/config.txt" || fail "config printed no SerialID"
  grep -q '^FolderName\[0\] ' "$work/config.txt" || fail "config printed no folder name"
  # config of the microphone: no recorder configuration, a named failure.
  if "$client" config LM500815 2>"$work/err.txt"; then fail "config of a microphone succeeded"; fi
  grep -q 'failed: E_NOINTERFACE\|failed: E_' "$work/err.txt" || fail "config of a microphone gave no result name: $(cat "$work/err.txt")"

  # watch: once it reports "watching" (its sink is registered and it serves the
  # control channel), the microphone is detached and then attached again.
  : >"$work/watch.txt"
  "$client" watch 2 >"$work/watch.txt" &
  watcher=$!
  for _ in $(seq 600); do
    grep -q '^watching$' "$work/watch.txt" && break
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.05
  done
  grep -q '^watching$' "$work/watch.txt" || fail "watch did not start: $(cat "$work/watch.txt")"
  "$vtsp" sim detach LM500815 >/dev/null
  "$vtsp" sim attach "$(pkg-config --variable=profiledir veltra-service-provider)/lm50-microphone.json" >/dev/null
  wait "$watcher" || fail "watch ended with status $?"
  watcher=
  cat "$work/watch.txt"
  grep -q '^notify 1726 device 0x202 ' "$work/watch.txt" || fail "watch did not see the microphone removed"
  grep -q '^notify 1725 device ' "$work/watch.txt" || fail "watch did not see the microphone arrive"
done
echo "check-installed: the installed SDK builds and runs the example client both ways"
