#!/usr/bin/env bash
# Runs a Windows program under Wine: wine-run.sh [--win64] PREFIX PROGRAM [ARGS...]
# A 32-bit prefix, or with --win64 a 64-bit one (the DAW plug-ins' tests).
# PREFIX is created on first use, quietly and without a display; parallel
# callers wait for the one that creates it. The program gets the caller's
# DISPLAY, if any. Exits with the program's status.
set -euo pipefail
export WINEARCH=win32
if [ "$1" = --win64 ]; then
  WINEARCH=win64
  shift
fi
prefix=$1
shift
export WINEPREFIX=$prefix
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
