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
for path in ./usr/bin/varnel ./usr/bin/varnel-cli ./usr/lib/varnel/varnel-cli-runner.so ./usr/lib/varnel/varnel-cli-camera.so ./usr/share/applications/io.github.varnel.Varnel.desktop \
            ./usr/share/metainfo/io.github.varnel.Varnel.metainfo.xml \
            ./usr/share/icons/hicolor/48x48/apps/io.github.varnel.Varnel.png \
            ./usr/share/man/man1/varnel-cli.1.gz ./usr/share/doc/varnel/copyright ./usr/share/doc/varnel/changelog.Debian.gz; do
  echo "$contents" | grep -qx "$path" || { echo "not in the package: $path"; failed=1; }
done
echo "$contents" | grep -qE '^\./usr/lib/python3/dist-packages/varnel/_varnel\.cpython-[0-9]+-[a-z0-9_-]+\.so$' ||
  { echo "not in the package: the Python module in /usr/lib/python3/dist-packages/varnel"; failed=1; }
for path in __init__.py __init__.pyi py.typed; do
  echo "$contents" | grep -qx "./usr/lib/python3/dist-packages/varnel/$path" ||
    { echo "not in the package: varnel/$path"; failed=1; }
done
# The module as the package installs it imports, with the system's Python and numpy; a module
# built with a sanitizer cannot be loaded by Python (its runtime must come first), and is not tried.
mkdir -p "$out/root" && dpkg-deb -x "$deb" "$out/root"
module=$(ls "$out"/root/usr/lib/python3/dist-packages/varnel/_varnel.*.so 2>/dev/null | head -1)
if [ -n "$module" ] && ldd "$module" | grep -qE 'lib(a|t)san'; then
  echo "the packaged module's import is not tried: it is built with a sanitizer"
elif ! PYTHONPATH="$out/root/usr/lib/python3/dist-packages" /usr/bin/python3 -c "import varnel; varnel.Strip"; then
  echo "the packaged module does not import"; failed=1
fi
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt5widgets5 libqt5core5a libopencv-core libavcodec python3-numpy; do
  echo "$depends" | grep -q "$library" || { echo "Depends lacks $library: $depends"; failed=1; }
done
[ "$(dpkg-deb -f "$deb" Section)" = graphics ] || { echo "Section is not graphics"; failed=1; }
dpkg-deb -f "$deb" Recommends | grep -q fonts-comfortaa || { echo "Recommends lacks fonts-comfortaa"; failed=1; }
[[ "$(dpkg-deb -f "$deb" Version)" == *-1 ]] || { echo "Version has no Debian revision"; failed=1; }
# Debian's own checks: no error; warnings are listed in the notes where they stay.
lintian_out=$(lintian --allow-root --fail-on error "$deb" 2>&1) || { echo "lintian: $lintian_out"; failed=1; }
echo "$lintian_out"
exit $failed
