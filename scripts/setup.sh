#!/usr/bin/env bash
# Installs what building and testing need on Debian 12: native toolchain and
# test libraries, strace (the tests watch syncs and renames), the i686 and
# x86_64 mingw-w64 cross compilers, 32-bit and 64-bit Wine, Xvfb for the
# dialog tests, libsndfile and CLI11 for the command-line host, clang for
# the fuzzers, sox and hyperfine for the comparison benchmark; the LV2 and LADSPA
# headers, and the hosts and validator the Linux plug-ins are tested with;
# the CLAP headers (in dpf-source) and Qtractor, whose scanner lists the
# CLAP plug-ins;
# debhelper, lintian, mandoc, man and zip for the release (scripts/release.sh).
# Emscripten for the WebAssembly build and Chromium and Firefox ESR for its
# browser tests, with puppeteer-core, the bundlers and TypeScript
# (web/package-lock.json).
# Safe to run again: it installs only what is missing.
#   scripts/setup.sh          everything (the tests, the Windows build, the hosts)
#   scripts/setup.sh --host   only what the command-line tool needs (about
#                             30 MB: compiler, CMake, Ninja, libsndfile, CLI11)
#   scripts/setup.sh --web    only the browser build and its tests: the
#                             tool's packages, Emscripten, Node, the browsers,
#                             and the test libraries the native build (whose
#                             ctest runs the web tests) configures with
#   scripts/setup.sh --bench  everything, and the other reverbs
#                             bench/compare-lv2 and run_lengths run beside ours
#                             (LV2, and C* Plate for LADSPA)
#   ... --print               last: lists that mode's Debian packages, one a
#                             line, and installs nothing
set -euo pipefail

print=no
if [ $# -gt 0 ] && [ "${!#}" = --print ]; then
  print=yes
  set -- "${@:1:$#-1}"
fi

host_packages=(build-essential cmake ninja-build pkg-config libsndfile1-dev libcli11-dev)
web_packages=("${host_packages[@]}" googletest libgtest-dev libbenchmark-dev lv2-dev ladspa-sdk sordi emscripten chromium firefox-esr)
packages=(
  build-essential cmake ninja-build pkg-config
  googletest libgtest-dev libbenchmark-dev strace
  libsndfile1-dev libcli11-dev flac
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  wine wine32:i386
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  xvfb x11-apps imagemagick
  clang libclang-rt-14-dev
  sox hyperfine
  lv2-dev sordi lilv-utils lv2proc ladspa-sdk liblilv-dev
  ffmpeg ecasound gstreamer1.0-tools gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  pipewire-bin libpipewire-0.3-modules libspa-0.2-modules
  ardour audacious
  dpf-source qtractor
  git debhelper dpkg-dev lintian mandoc man-db zip unzip
  emscripten chromium firefox-esr
)
# Node and npm from Debian only where none is installed (another build may
# provide both).
command -v npm > /dev/null || packages+=(nodejs npm)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

if [ "${1:-}" = --host ]; then
  packages=("${host_packages[@]}")
elif [ "${1:-}" = --web ]; then
  packages=("${web_packages[@]}")
  command -v npm > /dev/null || packages+=(nodejs npm)
elif [ "${1:-}" = --bench ]; then
  packages+=(mda-lv2 zam-plugins calf-plugins swh-lv2 dragonfly-reverb-lv2 caps)
fi

if [ $print = yes ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# The web tests' harness, exactly as locked, again only when the lock moved.
install_web_harness() {
  local web
  web="$(dirname "$0")/../web"
  cmp -s "$web/package-lock.json" "$web/node_modules/.quillox-lock" && return 0
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.quillox-lock)
}

if [ ${#missing[@]} -eq 0 ]; then
  [ "${1:-}" = --host ] || install_web_harness
  exit 0
fi

if [ "$(id -u)" -ne 0 ] && ! command -v sudo > /dev/null; then
  echo "setup.sh: not root and no sudo: as root, run" >&2
  case "${1:-}" in --host) ;; --web) echo "  apt-get update" >&2 ;; *) echo "  dpkg --add-architecture i386 && apt-get update" >&2 ;; esac
  echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
if [ "${1:-}" != --host ] && [ "${1:-}" != --web ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
# Through env, since sudo does not pass the caller's environment on.
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
[ "${1:-}" = --host ] || install_web_harness
