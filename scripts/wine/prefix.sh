#!/usr/bin/env bash
# prefix.sh up|down|reset: the Wine prefix of one cross build.
#
#   up     creates the prefix when it is missing or was made by an older set-up
#          (wineboot --init, then the settings below), and starts a persistent
#          wineserver for it, so that test processes never wait for a server to
#          start or to linger and exit.
#   down   stops that wineserver (its registry is written back to the prefix).
#   reset  deletes the prefix and creates it again.
#
# Settings come from the environment, as the build's wine/env.sh exports them:
#   VT_WINE_PREFIX  the prefix folder (inside the build folder)
#   VT_WINE         the wine64 loader
#   VT_WINESERVER   the matching wineserver
#
# The prefix differs from a default one in one way: the AeDebug debugger names a
# program that does not exist. Wine then cannot start winedbg for an unhandled
# exception and the crashing process ends with the exception code (0xC0000005 is
# exit status 5) instead of the status winedbg happens to leave, which is
# sometimes 0.
set -euo pipefail

: "${VT_WINE_PREFIX:?VT_WINE_PREFIX is not set}"
: "${VT_WINE:?VT_WINE is not set}"
: "${VT_WINESERVER:?VT_WINESERVER is not set}"
export WINEPREFIX=$VT_WINE_PREFIX WINEDEBUG=-all WINEARCH=win64

# Bump when the set-up below changes, so that existing prefixes are made again.
setup_version=1
stamp=$WINEPREFIX/.vt-prefix
log=$WINEPREFIX.log
aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'

wanted_stamp() {
  echo "vt-wine-prefix $setup_version $("$VT_WINE" --version 2>/dev/null)"
}

is_current() {
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(wanted_stamp)" ]
}

stop_server() {
  if [ -d "$WINEPREFIX" ]; then
    "$VT_WINESERVER" -k >/dev/null 2>&1 || true
  fi
}

# Starts the persistent server (option $1: -p forever, -pN for N idle seconds)
# with no terminal or pipe of the caller attached, so that nothing waits for its
# output to close, and without the lock's descriptor (9), which the server would
# otherwise hold, and with it the lock, for as long as it lives. Status 2 means a
# server of this prefix runs already.
start_server() {
  local status=0
  "$VT_WINESERVER" "$1" </dev/null >/dev/null 2>&1 9>&- || status=$?
  [ $status -eq 0 ] || [ $status -eq 2 ]
}

create() {
  stop_server
  rm -rf "$WINEPREFIX"
  # The server needs the folder; wineboot fills it.
  mkdir -p "$WINEPREFIX"
  local started=$EPOCHREALTIME
  # No Mono or Gecko: nothing we test needs them, and their installers would
  # otherwise be offered while the prefix is made. Stopping the server at the end
  # writes the registry to the prefix's files, so the prefix is complete on disk
  # even if a later server is killed.
  if ! {
    start_server -p &&
      WINEDLLOVERRIDES="mscoree,mshtml=" "$VT_WINE" wineboot --init &&
      "$VT_WINE" reg add "$aedebug" /v Debugger /t REG_SZ /d 'C:\windows\system32\vt-no-debugger.exe %ld %ld' /f &&
      "$VT_WINE" reg add "$aedebug" /v Auto /t REG_SZ /d 1 /f &&
      "$VT_WINESERVER" -k && "$VT_WINESERVER" -w &&
      grep -q 'vt-no-debugger' "$WINEPREFIX/system.reg"
  } </dev/null >"$log" 2>&1 9>&-; then
    echo "prefix.sh: could not create the Wine prefix $WINEPREFIX; log:" >&2
    tr -d '\r' <"$log" >&2
    exit 1
  fi
  wanted_stamp >"$stamp"
  awk -v from="$started" -v to="$EPOCHREALTIME" -v prefix="$WINEPREFIX" \
    'BEGIN { printf "prefix.sh: created %s in %.1f s\n", prefix, to - from }'
}

command=${1:-up}
case "$command" in
  up|reset)
    mkdir -p "$(dirname "$WINEPREFIX")"
    exec 9>"$WINEPREFIX.lock"
    flock 9
    if [ "$command" = reset ] || ! is_current; then
      create
    fi
    start_server "${2:--p}"
    # Wine starts its system processes with the first program; let that be this
    # one, with no caller's pipe for them to inherit.
    "$VT_WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
    ;;
  down)
    stop_server
    ;;
  *)
    echo "usage: prefix.sh up|down|reset" >&2
    exit 2
    ;;
esac
