#!/usr/bin/env bash
# Qtractor's plug-in scanner lists both plug-ins of quillox.clap with their
# channels and six parameters, as Qtractor's plug-in dialog shows them.
#
#   qtractor_scan.sh CLAP_FILE
#
# Without Qtractor the test is skipped with the reason (exit 77), except in
# CI (CI set), where scripts/setup.sh installs it and its absence fails.
set -euo pipefail

scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
if [ ! -x "$scanner" ]; then
  echo "qtractor_plugin_scan is missing: install Debian's qtractor (scripts/setup.sh does)" >&2
  [ -n "${CI:-}" ] && exit 1
  exit 77
fi

listing=$(echo "CLAP:$1" | QT_QPA_PLATFORM=offscreen timeout 60 "$scanner")
echo "$listing"
# TYPE|NAME|AUDIO IN:OUT|MIDI IN:OUT|PARAMETERS IN:OUT|FLAGS|FILE|INDEX|ID
for expected in "CLAP|Quillox Reverb (stereo)|2:2|0:0|6:0|" "CLAP|Quillox Reverb (mono)|1:1|0:0|6:0|"; do
  grep -qF "$expected" <<< "$listing" || { echo "FAIL: no line starting $expected" >&2; exit 1; }
done
