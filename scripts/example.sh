#!/usr/bin/env bash
# Installs what is missing, builds the library and the example front end,
# and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${TRELK_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" --parallel "$(nproc)" --target trelk-example
# It writes its object files into the current directory.
cd "$build/examples" && ./trelk-example
