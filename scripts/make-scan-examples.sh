#!/usr/bin/env bash
# Makes the README's example pictures of each way to scan, with varnel-cli, from a clip ffmpeg
# generates: scripts/make-scan-examples.sh build/varnel-cli docs
set -euo pipefail
cli=${1:-build/varnel-cli}
out=${2:-docs}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clip=$work/clip.mkv
# Eight seconds of ffmpeg's moving test picture, lossless.
ffmpeg -v error -f lavfi -i testsrc2=size=320x180:rate=25 -t 8 -c:v ffv1 "$clip"
# A picture whose colours change as it zooms, for the frames' means.
colour=$work/colour.mkv
ffmpeg -v error -f lavfi -i "mandelbrot=size=320x180:rate=25,hue=H=2*PI*t/8:s=2" -t 8 -c:v ffv1 "$colour"
mkdir "$work/stills"
ffmpeg -v error -i "$clip" -vf "select=not(mod(n\,5))" -fps_mode passthrough -q:v 3 "$work/stills/frame%d.jpg"
run() { "$cli" -q --overwrite "$@"; }
run --position center -o "$out/scan-slice.png" "$clip"
run --band average --direction columns -o "$out/scan-average.png" "$colour"
run --band mean-colour --width 2 --direction columns -o "$out/scan-mean-colour.png" "$colour"
run --position 0:179 -o "$out/scan-moving.png" "$clip"
run --angle 30 -o "$out/scan-angle.png" "$clip"
run --position center --width 4 -o "$out/scan-stills.png" "$work/stills"
run --slit rows:center --slit columns:160 -o "$out/scan-slit-{slit}.png" "$clip"
