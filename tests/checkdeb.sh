#!/usr/bin/env bash
# Usage: checkdeb.sh BUILD_DIR
# Builds the Debian package with CPack and checks what it holds and what it depends on.
set -u
build=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/varnel_*_amd64.deb 2>/dev/null | head -1)
[ -n "$deb" ] || { echo "no varnel_<version>_amd64.deb"; ls "$out"; exit 1; }
echo "built $(basename "$deb")"
failed=0
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in ./usr/bin/varnel ./usr/bin/varnel-cli ./usr/share/applications/io.github.varnel.Varnel.desktop \
            ./usr/share/metainfo/io.github.varnel.Varnel.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/io.github.varnel.Varnel.png \
            ./usr/share/man/man1/varnel-cli.1 ./usr/share/doc/varnel/copyright; do
  echo "$contents" | grep -qx "$path" || { echo "not in the package: $path"; failed=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt5widgets5 libqt5core5a libopencv-core libavcodec; do
  echo "$depends" | grep -q "$library" || { echo "Depends lacks $library: $depends"; failed=1; }
done
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || { echo "Section is not graphics"; failed=1; }
exit $failed
