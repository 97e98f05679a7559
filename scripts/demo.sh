#!/usr/bin/env bash
# Quick start, part one: installs what is missing, builds, and renders a
# built-in test signal through the plug-in into a WAV file.
#   scripts/demo.sh [OUTPUT.wav]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native
build/native/bin/quillox --demo "${1:-quillox-demo.wav}"
