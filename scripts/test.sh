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
# Outputs past 4 GiB (the CTest label slow), when the disk has room for them.
if [ "$(df -Pk "${TMPDIR:-/tmp}" | awk 'NR == 2 { print $4 }')" -gt $((6 * 1024 * 1024)) ]; then
  QUILLOX_SLOW_TESTS=1 ctest --preset native -L slow
fi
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
# The 64-bit Windows CLAP and VST3 plug-ins and their tests, under wine64
# in a 64-bit prefix of their own.
cmake --preset win64
cmake --build --preset win64
ctest --preset win64
# The release: the source archive, the Debian package (its test suite is
# the native one above, so not run again), the Windows zips; then the checks
# on each (lintian, install and removal, the programs run from the package,
# the zip's files, the version everywhere). The shipped DLL must be the one
# the Windows tests ran, and so must the 64-bit CLAP and VST3 libraries. A
# release is made from a git checkout: from a source archive the step is
# left out, and said so.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" != "$(pwd -P)" ]; then
  echo "test.sh: not a git checkout, so no release built (scripts/release.sh needs a clone); every test passed"
  exit 0
fi
DEB_BUILD_OPTIONS=nocheck scripts/release.sh --dirty
unzip -p dist/dsp_quillox-*-win32.zip dsp_quillox.dll | cmp - build/win32/bin/dsp_quillox.dll
unzip -p dist/quillox-*-win64-vst3-clap.zip quillox.clap | cmp - build/win64/lib/clap/quillox.clap
unzip -p dist/quillox-*-win64-vst3-clap.zip quillox.vst3/Contents/x86_64-win/quillox.vst3 |
  cmp - build/win64/lib/vst3/quillox.vst3/Contents/x86_64-win/quillox.vst3
