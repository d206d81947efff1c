#!/usr/bin/env bash
# Installs what is missing, builds the window and varnel-cli in Release and starts the window (tests and the benchmark
# are ./test.sh's business).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target varnel varnel-cli
exec ./build/varnel "$@"
