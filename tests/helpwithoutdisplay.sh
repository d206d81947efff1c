#!/usr/bin/env bash
# Usage: helpwithoutdisplay.sh VARNEL
# `varnel --help` and `--version` answer in the terminal without a display and without the window;
# an unknown option, or a camera that is no camera, is a usage error.
set -u
varnel=$1
failed=0
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$varnel" --help 2>&1)
[ $? = 0 ] || { echo "--help did not exit with 0: $help"; failed=1; }
echo "$help" | grep -q "^Usage: .*varnel \[options\] \[VIDEO\]" || { echo "--help printed: $help"; failed=1; }
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$varnel" --version 2>&1)
[ $? = 0 ] && [[ "$version" =~ ^varnel\ [0-9]+\.[0-9]+ ]] || { echo "--version printed: $version"; failed=1; }
unknown=$(QT_QPA_PLATFORM=offscreen timeout 20 "$varnel" --bogus 2>&1)
[ $? = 2 ] && echo "$unknown" | grep -q "Unknown option 'bogus'" || { echo "--bogus: $unknown"; failed=1; }
# Without a display, a bad option is still a usage error, and a good command line says why no window.
nodisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$varnel" --bogus 2>&1)
[ $? = 2 ] && echo "$nodisplay" | grep -q "Unknown option 'bogus'" || { echo "--bogus without a display: $nodisplay"; failed=1; }
nodisplay=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 20 "$varnel" 2>&1)
[ $? = 1 ] && echo "$nodisplay" | grep -q "^varnel: no display to show the window on" || { echo "without a display: $nodisplay"; failed=1; }
# A camera that is no camera is refused before the window opens.
notcamera=$(QT_QPA_PLATFORM=offscreen timeout 20 "$varnel" --camera /etc/hostname 2>&1)
[ $? = 2 ] && echo "$notcamera" | grep -qx "varnel: cannot use /etc/hostname as the camera: it is not a camera." ||
  { echo "--camera /etc/hostname: $notcamera"; failed=1; }
exit $failed
