#!/usr/bin/env bash
# Quick start, part one: installs only what the command-line tool needs,
# builds only it (build/host/bin/quillox), and renders a built-in test signal
# through the plug-in into a WAV file.
#   scripts/demo.sh [OUTPUT.wav]
# A relative OUTPUT is where the caller stands, not in the repository.
set -euo pipefail
output="${1:-quillox-demo.wav}"
case "$output" in /* | -) ;; *) output="$PWD/$output" ;; esac
cd "$(dirname "$0")/.."
scripts/setup.sh --host
cmake --preset host >/dev/null
cmake --build --preset host
build/host/bin/quillox --demo "$output"
