# Shared by the scripts that drive the real program with the exit driver: sourced after `varnel`
# and `driver` are set; gives `preload` and a work folder `work`, removed at the end.
# Under a sanitizer the program's runtime must be loaded before the driver.
runtime=$(ldd "$varnel" | awk '/lib[at]san\.so/ {print $3; exit}')
preload=${runtime:+$runtime:}$driver
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen
