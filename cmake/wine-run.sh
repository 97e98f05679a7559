#!/usr/bin/env bash
# Runs a 32-bit Windows program under Wine: wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is created on first use, quietly and without a display; parallel
# callers wait for the one that creates it. The program gets the caller's
# DISPLAY, if any. Exits with the program's status.
set -euo pipefail
prefix=$1
shift
export WINEPREFIX=$prefix
export WINEARCH=win32
export WINEDEBUG=-all
# No Mono or Gecko: their installers would ask questions.
export WINEDLLOVERRIDES="mscoree,mshtml="

if [ ! -f "$prefix/.quillox-ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/.quillox-ready" ]; then
      rm -rf "$prefix"
      env -u DISPLAY -u WAYLAND_DISPLAY wineboot --init >/dev/null 2>&1 </dev/null
      wineserver --wait
      touch "$prefix/.quillox-ready"
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@" </dev/null
