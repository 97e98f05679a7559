#!/usr/bin/env bash
# Runs a Windows program that shows windows: under Wine, on an Xvfb display
# of its own, in a Wine prefix of its own, so that no other test's Wine
# processes hold another display.
#   dialog_under_xvfb.sh RUNNER PREFIX PROGRAM [ARGS...]
# RUNNER is the build's Wine runner, used once to create the prefix. A BMP
# screenshot that the program leaves beside itself becomes a PNG there.
set -euo pipefail
runner=$1
prefix=$2
program=$3
shift 3

work=$(mktemp -d)
xvfb=
cleanup() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Created without a display, by the runner. Wine processes that started
# without one (its desktop among them) must be gone before ours start.
"$runner" "$prefix" cmd /c exit 0 >/dev/null 2>&1 || true
# With no window manager on the display, Wine frames and captions the
# windows itself, as a desktop would show them.
if [ ! -f "$prefix/.quillox-unmanaged" ]; then
  WINEPREFIX=$prefix WINEDEBUG=-all wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f \
    >/dev/null 2>&1 </dev/null
  WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true
  touch "$prefix/.quillox-unmanaged"
fi
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
WINEPREFIX=$prefix wineserver -w >/dev/null 2>&1 || true

# Xvfb picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb gave no display" >&2; exit 1; }

status=0
DISPLAY=:$(head -n1 "$work/display") WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=${QX_WINEDEBUG:--all} \
  WINEDLLOVERRIDES="mscoree,mshtml=" wine "$program" "$@" </dev/null || status=$?

shot="$(dirname "$program")/config-dialog.bmp"
if [ -f "$shot" ]; then
  convert "$shot" "${shot%.bmp}.png" && rm -f "$shot"
fi
exit "$status"
