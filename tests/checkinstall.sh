#!/usr/bin/env bash
# Usage: checkinstall.sh BUILD_DIR APP_ID
# Installs into a temporary prefix and checks the tree a desktop expects.
set -u
build=$1
id=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
failed=0
need() { [ -e "$prefix/$1" ] || { echo "missing: $1"; failed=1; }; }
need bin/varnel
need bin/varnel-cli
need lib/varnel/varnel-cli-runner.so
need lib/varnel/varnel-cli-camera.so
need "share/applications/$id.desktop"
need "share/metainfo/$id.metainfo.xml"
for size in 16 24 32 48 64 128 256 512; do need "share/icons/hicolor/${size}x${size}/apps/$id.png"; done
need "share/icons/hicolor/scalable/apps/$id.svg"
need share/man/man1/varnel.1.gz
need share/man/man1/varnel-cli.1.gz
need share/doc/varnel/README.md
need share/doc/varnel/COPYING
need share/doc/varnel/copyright
# Every picture the installed README shows is installed beside it.
for picture in $(grep -o 'docs/[A-Za-z0-9_.-]*\.png' "$prefix/share/doc/varnel/README.md" | sort -u); do
  need "share/doc/varnel/$picture"
done
[ -x "$prefix/bin/varnel-cli" ] && "$prefix/bin/varnel-cli" --version | grep -q "^varnel-cli [0-9]" || { echo "varnel-cli --version"; failed=1; }
# Anything past --version loads the installed module, not the build tree's.
"$prefix/bin/varnel-cli" --help 2>&1 | grep -q "^Usage:" || { echo "varnel-cli --help: $("$prefix/bin/varnel-cli" --help 2>&1 | head -3)"; failed=1; }
# A camera loads the installed camera module: no camera 99 answers, but the module is found.
out=$("$prefix/bin/varnel-cli" --camera 99 -o "$prefix/night.png" 2>&1)
[ "$out" = "Cannot open the camera 99: there is no /dev/video99." ] || { echo "varnel-cli --camera 99: $out"; failed=1; }
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$prefix/share/applications/$id.desktop" || failed=1
else
  echo "desktop-file-validate not installed: desktop entry not validated"
fi
if command -v appstreamcli >/dev/null; then
  # Warnings about network resources are expected offline; errors are not.
  out=$(appstreamcli validate --no-net --format=text "$prefix/share/metainfo/$id.metainfo.xml" 2>&1)
  echo "$out" | grep -E "^E:" && failed=1
else
  echo "appstreamcli not installed: metainfo not validated"
fi
for page in varnel varnel-cli; do
  warnings=$(LC_ALL=C.UTF-8 zcat "$prefix/share/man/man1/$page.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
  [ -z "$warnings" ] || { echo "$page.1: $warnings"; failed=1; }
done
[ $failed = 0 ] && echo "installed tree is complete"
exit $failed
