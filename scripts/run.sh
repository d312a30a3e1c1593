#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Ruzo_VST3 ruzo-info

./build/ruzo-info
