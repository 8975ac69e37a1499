#!/usr/bin/env bash
# Installs what is missing, builds the library and its tests, runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TRELK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)"
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" \
  --timeout 900
