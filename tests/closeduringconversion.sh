#!/usr/bin/env bash
# Usage: closeduringconversion.sh VARNEL EXIT_DRIVER_LIBRARY
# The real program, its window ended mid-conversion: it must leave at once, with the loop's exit code.
set -u
varnel=$1
driver=$2
. "$(dirname "$0")/driverenv.sh"
export EXIT_DRIVER_VIDEO="$work/long video.avi"

for expected in 0 3; do
  if [ "$expected" = 0 ]; then export EXIT_DRIVER_MODE=close; else export EXIT_DRIVER_MODE=exit EXIT_DRIVER_CODE=$expected; fi
  start=$(date +%s%N)
  LD_PRELOAD="$preload" timeout 60 "$varnel" 2>"$work/stderr"
  code=$?
  elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if ! grep -q "ending mid-conversion" "$work/stderr"; then
    echo "the conversion was not running when the window was closed"; cat "$work/stderr"; exit 1
  fi
  if [ "$code" != "$expected" ]; then
    echo "exit code $code, expected $expected (124: hung; 128+n: signal n)"; cat "$work/stderr"; exit 1
  fi
  echo "ended with $code after ${elapsed_ms} ms in all"
done
