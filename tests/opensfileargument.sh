#!/usr/bin/env bash
# Usage: opensfileargument.sh VARNEL EXIT_DRIVER_LIBRARY
# `varnel FILE` opens FILE at start, as Open File does; the toolkit's own options still work.
set -u
varnel=$1
driver=$2
. "$(dirname "$0")/driverenv.sh"
video="$work/a clip é.avi"
ffmpeg -v error -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 5 -c:v ffv1 "$video" || exit 1
export EXIT_DRIVER_MODE=argument EXIT_DRIVER_VIDEO="$video"
LD_PRELOAD="$preload" timeout 60 "$varnel" -platform offscreen "$video" 2>"$work/stderr"
code=$?
cat "$work/stderr" | grep "exit driver"
exit $code
