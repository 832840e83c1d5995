#!/usr/bin/env bash
# fixture.sh up|down TOOLS MODULE PLUGINS PROFILES STATE
#
# The Wine prefix of the client tests, kept apart from the build's shared prefix:
# the Windows suites there rewrite and delete HKEY_CURRENT_USER\Software\Veltra
# while they run, and regsvr32's test unregisters the component.
#
#   up     makes the prefix and starts its wineserver (TOOLS/prefix up), registers MODULE (vtadsp.dll) with
#          regsvr32, makes the virtual recorder in PLUGINS the only device plug-in
#          and its PROFILES folder the devices present at start, turns its control
#          channel off, and empties STATE, the folder under which each client keeps
#          the recorder state of its own run (it sets "StatePath" itself).
#   down   unregisters MODULE and stops the prefix's wineserver.
#
# TOOLS is the folder of the prefix's generated run and prefix commands.
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: fixture.sh up|down TOOLS MODULE PLUGINS PROFILES STATE" >&2
  exit 2
fi
command=$1 tools=$2 module=$3 plugins=$4 profiles=$5 state=$6
run=$tools/run

windows() { printf 'Z:%s' "${1//\//\\}"; }

# reg KEY NAME TYPE DATA: one value under HKEY_CURRENT_USER\Software\Veltra.
reg() {
  "$run" reg add "HKCU\\Software\\Veltra\\$1" /v "$2" /t "$3" /d "$4" /f >/dev/null
}

case "$command" in
  up)
    # The server ends by itself after ten idle minutes should "down" never come
    # (an interrupted run).
    "$tools/prefix" up -p600
    rm -rf "$state"
    mkdir -p "$state"
    "$run" regsvr32 /s "$(windows "$module")"
    # A stale setting of an earlier run must not count.
    "$run" reg delete 'HKCU\Software\Veltra' /f >/dev/null 2>&1 || true
    reg RecorderHub CurrentUser REG_DWORD 1
    reg RecorderHub AutoSelect REG_DWORD 0
    reg RecorderHub PluginEnable REG_DWORD 1
    reg RecorderHub DefaultFile REG_SZ vtadcomsim.dll
    reg RecorderHub PluginPath REG_SZ "$(windows "$plugins")"
    reg VirtualRecorder ProfilePath REG_SZ "$(windows "$profiles")"
    reg VirtualRecorder StatePath REG_SZ "$(windows "$state")"
    reg VirtualRecorder ControlPath REG_SZ ""
    echo "fixture.sh: $(basename "$module") registered; the virtual recorder plays $profiles"
    ;;
  down)
    "$run" regsvr32 /u /s "$(windows "$module")"
    "$tools/prefix" down
    echo "fixture.sh: $(basename "$module") unregistered; the prefix's wineserver stopped"
    ;;
  *)
    echo "fixture.sh: unknown command $command" >&2
    exit 2
    ;;
esac
