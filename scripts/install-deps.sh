#!/usr/bin/env bash
# Installs the Debian 12 packages Varnel needs to build, test and run; skips what is already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qtbase5-dev qtbase5-dev-tools
  libopencv-dev
  libopenjp2-7-dev libgif-dev libimagequant-dev libpng-dev zlib1g-dev libjpeg-dev libtiff-dev libdeflate-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libexif-dev
  ffmpeg
  fonts-comfortaa
  xvfb xauth
  python3-pil
  pybind11-dev python3-dev python3-numpy python3-pytest python3-yaml mypy
  slurm-wlm munge
  desktop-file-utils appstream dpkg-dev lintian
  clang libclang-rt-14-dev
  locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
