#!/usr/bin/env bash
# run.sh PROGRAM [ARGS...]: runs a Windows program of the cross build under Wine.
#
# This is the build's CROSSCOMPILING_EMULATOR (through the generated wine/run),
# so CTest runs every Windows test executable with it. PROGRAM is a path on this
# machine (Wine reaches it through drive Z:) or a program of the prefix such as
# cscript or regsvr32. The prefix is made on first use (see prefix.sh); Wine's
# own messages are off (WINEDEBUG=-all) and carriage returns are removed from
# standard output and standard error. The exit status is the program's, modulo
# 256 as for every process here: a crash with exception code 0xC0000005 ends
# with status 5.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

: "${VT_WINE_PREFIX:?VT_WINE_PREFIX is not set}"
: "${VT_WINE:?VT_WINE is not set}"
: "${VT_WINESERVER:?VT_WINESERVER is not set}"
if [ $# -eq 0 ]; then
  echo "usage: run.sh PROGRAM [ARGS...]" >&2
  exit 2
fi
export WINEPREFIX=$VT_WINE_PREFIX WINEDEBUG=-all

# Normally test.sh has made the prefix and started the server already; then this
# costs one failed server start (a few milliseconds). A server started from here
# ends after ten idle minutes.
if [ -f "$WINEPREFIX/.vt-prefix" ]; then
  "$VT_WINESERVER" -p600 </dev/null >/dev/null 2>&1
else
  bash "$here/prefix.sh" up -p600 >&2 || exit 1
fi

# The program writes into files that are followed as they grow. Wine starts its
# system processes (services.exe, explorer.exe, ...) from whichever program needs
# them first, and they inherit its standard handles: were those the pipes CTest
# reads, CTest would wait for them to close, which never happens while the
# persistent wineserver lives.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
: >"$tmp/out"
: >"$tmp/err"
"$VT_WINE" "$@" <&0 >"$tmp/out" 2>"$tmp/err" &
program=$!
# Started in the background, the program ignores SIGINT; pass interruptions on.
trap 'kill $program 2>/dev/null; exit 130' INT TERM
# Line by line (stdbuf: tr would otherwise hold its output until the program ends,
# and a reader that waits for a line, as of `vtsp watch`, would wait in vain).
tail -s 0.01 --pid=$program -n +1 -f "$tmp/out" | stdbuf -oL tr -d '\r' &
tail -s 0.01 --pid=$program -n +1 -f "$tmp/err" | stdbuf -oL tr -d '\r' >&2 &
wait $program
status=$?
wait
# A failure before the program wrote a thing is most likely Wine's (the loader or
# the server), not the program's: say so, for whoever reads the log.
if [ $status -ne 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ]; then
  echo "run.sh: $1 ended with status $status without any output (WINEPREFIX=$WINEPREFIX)" >&2
fi
exit $status
