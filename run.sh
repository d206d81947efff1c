#!/usr/bin/env bash
# Installs what is missing, builds in Release and starts the window.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
exec ./build/varnel "$@"
