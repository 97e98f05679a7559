#!/usr/bin/env bash
# Quick start, part two: installs what is missing, builds every configuration
# and runs all the tests. Fails when any test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# The WebAssembly package first: the native suite holds it to the native
# engine in Node and in Chromium.
cmake --preset wasm
cmake --build --preset wasm
cmake --preset native
cmake --build --preset native
ctest --preset native
# The native suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# the concurrency tests under ThreadSanitizer, and each fuzz target for a
# fixed number of inputs from its seeds.
for preset in asan tsan fuzz; do
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
# The 32-bit Windows DLL and its tests, run under Wine; after the native
# build, whose module the Windows output is compared with.
cmake --preset win32
cmake --build --preset win32
ctest --preset win32
