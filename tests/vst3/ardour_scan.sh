#!/usr/bin/env bash
# Ardour's VST3 scanner finds both classes of quillox.vst3 with their ids,
# category, channels and version, as Ardour's plug-in manager lists them.
#
#   ardour_scan.sh BUNDLE WORK VERSION
#
# WORK: a folder of the test's own for Ardour's configuration and cache;
# VERSION: the project's.
# A missing Ardour is a failure: scripts/setup.sh installs it.
set -euo pipefail

scanner=/usr/lib/ardour7/ardour-vst3-scanner
[ -x "$scanner" ] || { echo "FAIL: $scanner is missing (scripts/setup.sh installs ardour)" >&2; exit 1; }
rm -rf "$2" && mkdir -p "$2"
listing=$(HOME="$2" XDG_CONFIG_HOME="$2/config" XDG_CACHE_HOME="$2/cache" LD_LIBRARY_PATH=/usr/lib/ardour7 \
  timeout 60 "$scanner" -v "$1" 2>&1)
echo "$listing"
# The class ids here must never change: sessions store them.
for expected in \
  '<VST3Info uid="1737CFB7A1FF4021A78EE76992EC9CB2" name="Quillox Reverb (stereo)" vendor="Quillox" category="Fx|Reverb" version="'"$3"'"' \
  '<VST3Info uid="E60B80B622A34B2FA086C3B4DE1FCDA9" name="Quillox Reverb (mono)" vendor="Quillox" category="Fx|Reverb" version="'"$3"'"'; do
  grep -qF "$expected" <<< "$listing" || { echo "FAIL: no $expected" >&2; exit 1; }
done
grep -q 'name="Quillox Reverb (stereo)".* n_inputs="2" n_outputs="2"' <<< "$listing" || { echo "FAIL: stereo channels" >&2; exit 1; }
grep -q 'name="Quillox Reverb (mono)".* n_inputs="1" n_outputs="1"' <<< "$listing" || { echo "FAIL: mono channels" >&2; exit 1; }
