#!/usr/bin/env bash
# expect.sh RUNNER [--status N] [--last LINE] [--line LINE]... -- PROGRAM [ARGS...]
#
# Runs PROGRAM through RUNNER (the build's wine/run), passes its output on, and
# succeeds only when the program exited with status N (0 unless given), every
# --line LINE is one of the lines of its standard output, and the last non-empty
# line of its standard output is exactly --last LINE.
#
# Wine's script hosts end with status 0 after an unhandled script error and even
# for a script file that does not exist, so a script test is trusted only when
# the script reaches its final line and prints the sentinel there.
set -uo pipefail

if [ $# -lt 3 ]; then
  echo "usage: expect.sh RUNNER [--status N] [--last LINE] [--line LINE]... -- PROGRAM [ARGS...]" >&2
  exit 2
fi
runner=$1; shift
want_status=0
last=
have_last=0
lines=()
while [ $# -gt 0 ]; do
  case "$1" in
    --status) want_status=$2; shift 2 ;;
    --last) last=$2; have_last=1; shift 2 ;;
    --line) lines+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "expect.sh: unknown option $1" >&2; exit 2 ;;
  esac
done

out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$runner" "$@" >"$out"
status=$?
cat "$out"

failed=0
if [ "$status" != "$want_status" ]; then
  echo "expect.sh: $1 exited with status $status, expected $want_status" >&2
  failed=1
fi
for line in "${lines[@]}"; do
  if ! grep -qxF -- "$line" "$out"; then
    echo "expect.sh: missing line: $line" >&2
    failed=1
  fi
done
if [ $have_last -eq 1 ]; then
  final=$(grep -v '^[[:space:]]*$' "$out" | tail -n 1)
  if [ "$final" != "$last" ]; then
    echo "expect.sh: the last line is '$final', not the sentinel '$last'" >&2
    failed=1
  fi
fi
exit $failed
