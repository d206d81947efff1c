#!/usr/bin/env bash
# Usage: closeduringsave.sh VARNEL EXIT_DRIVER_LIBRARY
# The real program, its window closed while a long save runs: the file must be written whole before
# the process ends, and no temporary file may be left.
set -u
varnel=$1
driver=$2
. "$(dirname "$0")/driverenv.sh"
mkdir "$work/out"
export EXIT_DRIVER_VIDEO="$work/long video.avi" EXIT_DRIVER_MODE=save \
       EXIT_DRIVER_SAVE="$work/out/strip.jp2"

LD_PRELOAD="$preload" timeout 120 "$varnel" 2>"$work/stderr"
code=$?
if ! grep -q "closing during the save" "$work/stderr"; then
  echo "the window was not closed during the save"; cat "$work/stderr"; exit 1
fi
if [ "$code" != 0 ]; then
  echo "exit code $code (124: hung)"; cat "$work/stderr"; exit 1
fi
ls -A "$work/out"
if [ "$(ls -A "$work/out")" != "strip.jp2" ]; then
  echo "expected strip.jp2 alone in the folder"; exit 1
fi
# Whole: it decodes, at the strip's full size (3000 frames x 12 rows of 320 pixels).
size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/out/strip.jp2")
if [ "$size" != "320,36000" ]; then
  echo "strip.jp2 does not decode whole: '$size'"; exit 1
fi
echo "the save finished after the window closed: strip.jp2 is 320x36000"
