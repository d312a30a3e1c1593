#!/usr/bin/env bash
# Installs what is missing, builds the plug-in (VST3 and LV2) and its tools, and runs the main job:
# the built-in demo rendered through the plug-in into out/ (ruzo-info, also built, shows what a
# host sees).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
# With ruzo-render's manual page and the package's documents, so that `cmake --install` finds
# everything it installs.
cmake --build build --target Ruzo_VST3 Ruzo_LV2 ruzo-render ruzo-info ruzo_render_manual ruzo_package_changelog

./build/ruzo-render "$@"
