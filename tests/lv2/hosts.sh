#!/usr/bin/env bash
# The Linux plug-ins through the hosts people use, each output compared with
# the engine's own rendering of the same float file (lv2_reference render)
# in the blocks the host really ran. Every host is told its block length:
# lv2proc -n, ffmpeg's asetnsamples, ecasound -b, GStreamer's
# audiobuffersplit; sox runs its buffer of 8192 samples (4096 stereo frames).
#
#   hosts.sh CASE    CASE: material, validate, ports, lv2proc, ffmpeg-lv2,
#                    ffmpeg-instances, ecasound, gstreamer, sox, ffmpeg-ladspa,
#                    pipewire, ardour, ardour-vst3, audacious
#
# Environment: REFERENCE (lv2_reference), QUILLOX (the command-line host),
# WORK (a folder of its own for the material), BUNDLE (quillox.lv2 in the
# build tree), LV2_PATH and LADSPA_PATH (the build tree's plug-in folders),
# LADSPA_RDF_PATH (the build tree's share/ladspa/rdf),
# PIPEWIRE_FILTER (docs/pipewire/quillox-reverb.conf), VST3_BUNDLE
# (quillox.vst3 in the build tree).
# A missing host is a failure: scripts/setup.sh installs every one.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }
need() { for tool in "$@"; do command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"; done; }

STEREO=urn:quillox:reverb-stereo
MONO=urn:quillox:reverb-mono
# The same URIs as ffmpeg's filter options take them, ':' escaped.
FF_STEREO="urn\:quillox\:reverb-stereo"
FF_MONO="urn\:quillox\:reverb-mono"
# Settings away from every default, in the ports' units.
SETTINGS=(amount=-24 time=3 lowpass=45 gain=70 quality=1 dry=80)
# All six controls in port order, for hosts that take values by position.
POSITIONAL=(-24 3 45 70 1 80)
# The same settings at full dry level, and as quillox's options.
FULL_DRY=(amount=-24 time=3 lowpass=45 gain=70 quality=1)
QUILLOX_OPTIONS=(--amount -24dB --time 3s --lowpass 45% --gain 70% --quality medium)

material="$WORK/material/signal"
out="$WORK/$1"
mkdir -p "$out"

# expect HOST_FILE INPUT BLOCK [--per-channel] [SYMBOL=VALUE...]: the host's
# float output equals the engine's in blocks of BLOCK, bit for bit.
expect() {
    local host=$1 input=$2 block=$3
    shift 3
    "$REFERENCE" render "$input" "$out/reference.wav" "$block" "$@"
    echo -n "$(basename "$host") against the engine in blocks of $block $*: "
    "$REFERENCE" same "$host" "$out/reference.wav" || fail "$host differs from the engine"
}

# Ardour's export of $SESSION in blocks of $1 into $out/mixdown.wav.
# Ardour 7.3 now and then frees an export format twice when Lua collects
# the exporter, once the file is written (in ~ExportFormatBase: a
# segmentation fault, or glibc's abort on the double free; up to one run in
# three on a busy machine). A crash after the script said "exported" is
# that one, and the file is held to the engine as any other. The same heap
# fault now and then strikes during the export itself ("munmap_chunk():
# invalid pointer"): such a crash is tried again, twice at most, and what
# finally comes out is held to the engine all the same.
ardour_export() {
    local status attempt
    for attempt in 1 2 3; do
        status=0
        rm -f "$out/mixdown.wav"
        BLOCK=$1 EXPORT="$out/mixdown.wav" timeout 300 ardour7-lua "$(dirname "$0")/ardour_export.lua" \
            >"$out/export.txt" 2>"$out/export.log" || status=$?
        { [ $status -eq 134 ] || [ $status -eq 139 ]; } || break
        if grep -qx exported "$out/export.txt"; then
            echo "Ardour crashed collecting its exporter, after the export"
            return 0
        fi
        echo "Ardour crashed during the export (status $status: $(tail -1 "$out/export.log")); attempt $attempt of 3"
    done
    [ $status -eq 0 ] || fail "Ardour's export failed (status $status): $(tail -5 "$out/export.log")"
}

# lv2proc's -c options for SYMBOL=VALUE arguments.
lv2proc_controls() { for s in "$@"; do printf -- '-c\n%s\n' "${s/=/:}"; done; }
# ffmpeg's lv2 filter controls: SYMBOL=VALUE joined by '|'.
ffmpeg_controls() { local IFS='|'; echo "$*"; }

case "$1" in
material)
    "$REFERENCE" signal 2 88200 "$material-stereo16.wav" "$material-stereo.wav"
    "$REFERENCE" signal 1 88200 "$material-mono16.wav" "$material-mono.wav"
    ;;

validate)
    need lv2_validate sord_validate
    report=$(lv2_validate "$BUNDLE"/*.ttl 2>&1) || fail "lv2_validate: $report"
    echo "$report" | tail -n 1
    echo "$report" | grep -q '^Found 0 errors' || fail "lv2_validate: $report"
    ;;

ports)
    # Every control port of both plug-ins, as lilv reads the bundle, has the
    # range and default of the parameter table.
    need lv2info
    "$REFERENCE" controls >"$out/table.txt"
    for uri in $STEREO $MONO; do
        lv2info "$uri" | awk '
            /Symbol:/ { symbol = $2 }
            /Minimum:/ { minimum = $2 } /Maximum:/ { maximum = $2 }
            /Default:/ { print symbol, minimum, maximum, $2 }' >"$out/ports.txt"
        diff "$out/table.txt" "$out/ports.txt" || fail "$uri: control ports differ from the parameter table"
        # A quality switch clicks: that port alone says so and asks not to be automated.
        marked=$(lv2info "$uri" | awk '/Symbol:/ { symbol = $2 } /causesArtifacts|notAutomatic/ { print symbol }' | sort | uniq -c | tr -s ' ')
        [ "$marked" = " 2 quality" ] || fail "$uri: ports marked as causing artifacts or not automatic: $marked"
    done
    echo "control ports agree with the parameter table; quality alone causes artifacts"
    ;;

lv2proc)
    need lv2proc
    for block in 1 64 576 4096; do
        mapfile -t controls < <(lv2proc_controls "${SETTINGS[@]}")
        lv2proc -n $block "${controls[@]}" -i "$material-stereo.wav" -o "$out/stereo.wav" $STEREO >/dev/null
        expect "$out/stereo.wav" "$material-stereo.wav" $block "${SETTINGS[@]}"
        mapfile -t controls < <(lv2proc_controls "${FULL_DRY[@]}")
        lv2proc -n $block "${controls[@]}" -i "$material-mono.wav" -o "$out/mono.wav" $MONO >/dev/null
        expect "$out/mono.wav" "$material-mono.wav" $block "${FULL_DRY[@]}"
        # The float output rounded to 16 bits is quillox's 16-bit output.
        "$QUILLOX" -q -y --no-tail --block $block "${QUILLOX_OPTIONS[@]}" "$material-mono16.wav" "$out/quillox.wav" >/dev/null
        echo -n "mono, rounded to 16 bits, against quillox --block $block ${QUILLOX_OPTIONS[*]}: "
        "$REFERENCE" same16 "$out/mono.wav" "$out/quillox.wav" || fail "mono differs from quillox --block $block"
        lv2proc -n $block "${controls[@]}" -i "$material-stereo.wav" -o "$out/stereo-dry.wav" $STEREO >/dev/null
        "$QUILLOX" -q -y --no-tail --block $block "${QUILLOX_OPTIONS[@]}" "$material-stereo16.wav" "$out/quillox.wav" >/dev/null
        echo -n "stereo, rounded to 16 bits, against quillox --block $block ${QUILLOX_OPTIONS[*]}: "
        "$REFERENCE" same16 "$out/stereo-dry.wav" "$out/quillox.wav" || fail "stereo differs from quillox --block $block"
    done
    # lv2proc states no maximum block length: the plug-in is prepared for
    # 8192 frames, and a longer block runs in pieces of 8192 (mono).
    lv2proc -n 10000 -i "$material-mono.wav" -o "$out/long.wav" $MONO >/dev/null
    expect "$out/long.wav" "$material-mono.wav" 10000 --prepared 8192
    ;;

ffmpeg-lv2)
    need ffmpeg
    for block in 7 576 4096; do
        ffmpeg -nostdin -v error -y -i "$material-stereo.wav" \
            -af "asetnsamples=n=$block:p=0,lv2=p='$FF_STEREO':c='$(ffmpeg_controls "${SETTINGS[@]}")'" \
            -c:a pcm_f32le "$out/stereo.wav"
        expect "$out/stereo.wav" "$material-stereo.wav" $block "${SETTINGS[@]}"
    done
    # Controls moved while it plays (asendcmd at 0.5 s and 1 s, sent with the
    # first block that starts there or later) are heard from that block on.
    ffmpeg -nostdin -v error -y -i "$material-stereo.wav" \
        -af "asetnsamples=n=1000:p=0,asendcmd=c='0.5 lv2 amount -6;1.0 lv2 quality 0',lv2=p='$FF_STEREO'" \
        -c:a pcm_f32le "$out/moved.wav"
    expect "$out/moved.wav" "$material-stereo.wav" 1000 --from 22050 amount=-6 --from 44100 quality=0
    ffmpeg -nostdin -v error -y -i "$material-mono.wav" -af "asetnsamples=n=1000:p=0,lv2=p='$FF_MONO'" \
        -c:a pcm_f32le "$out/mono.wav"
    expect "$out/mono.wav" "$material-mono.wav" 1000
    "$QUILLOX" -q -y --no-tail --block 1000 "$material-mono16.wav" "$out/quillox.wav" >/dev/null
    echo -n "mono, rounded to 16 bits, against quillox --block 1000: "
    "$REFERENCE" same16 "$out/mono.wav" "$out/quillox.wav" || fail "mono differs from quillox --block 1000"
    ;;

ffmpeg-instances)
    # Two instances with different settings in one process, their runs
    # interleaved frame by frame: each sounds as it does alone.
    need ffmpeg
    ffmpeg -nostdin -v error -y -i "$material-stereo.wav" -filter_complex \
        "[0:a]asetnsamples=n=1000:p=0,asplit[a][b];[a]lv2=p='$FF_STEREO':c='amount=-10|quality=0'[x];[b]lv2=p='$FF_STEREO':c='time=1|lowpass=80|dry=0'[y]" \
        -map '[x]' -c:a pcm_f32le "$out/first.wav" -map '[y]' -c:a pcm_f32le "$out/second.wav"
    expect "$out/first.wav" "$material-stereo.wav" 1000 amount=-10 quality=0
    expect "$out/second.wav" "$material-stereo.wav" 1000 time=1 lowpass=80 dry=0
    ;;

ecasound)
    # ecasound sets the controls it is not given to zero, not to the
    # defaults: all six are given. On a stereo file it runs the mono
    # plug-in once per channel.
    need ecasound
    params=$(IFS=,; echo "${POSITIONAL[*]}")
    ecasound -q -b:512 -f:f32_le,2,44100 -i:"$material-stereo.wav" -o:"$out/stereo.wav" -elv2:$STEREO,$params >/dev/null
    expect "$out/stereo.wav" "$material-stereo.wav" 512 "${SETTINGS[@]}"
    ecasound -q -b:256 -f:f32_le,2,44100 -i:"$material-stereo.wav" -o:"$out/channels.wav" -elv2:$MONO,$params >/dev/null
    expect "$out/channels.wav" "$material-stereo.wav" 256 --per-channel "${SETTINGS[@]}"
    ;;

gstreamer)
    need gst-launch-1.0
    gst-launch-1.0 -q filesrc location="$material-stereo.wav" ! wavparse \
        ! audiobuffersplit output-buffer-duration=576/44100 \
        ! urn-quillox-reverb-stereo "${SETTINGS[@]}" ! wavenc ! filesink location="$out/stereo.wav"
    expect "$out/stereo.wav" "$material-stereo.wav" 576 "${SETTINGS[@]}"
    gst-launch-1.0 -q filesrc location="$material-mono.wav" ! wavparse \
        ! audiobuffersplit output-buffer-duration=1000/44100 \
        ! urn-quillox-reverb-mono ! wavenc ! filesink location="$out/mono.wav"
    expect "$out/mono.wav" "$material-mono.wav" 1000
    ;;

sox)
    # sox carries samples as 32-bit integers and writes float files at 24
    # bits; lv2_reference same-sox passes the engine's output through the
    # same conversions. With no arguments sox takes the LADSPA default hints.
    need sox
    sox_expect() {
        local host=$1 input=$2 block=$3
        shift 3
        "$REFERENCE" render "$input" "$out/reference.wav" "$block" "$@"
        echo -n "$(basename "$host") against the engine through sox, blocks of $block $*: "
        "$REFERENCE" same-sox "$host" "$out/reference.wav" || fail "$host differs from the engine"
    }
    ladspa_defaults=(time=10.25 lowpass=25 gain=75)
    sox -V1 -D "$material-stereo.wav" -e floating-point -b 32 "$out/stereo.wav" \
        ladspa quillox_ladspa quillox_stereo "${POSITIONAL[@]}"
    sox_expect "$out/stereo.wav" "$material-stereo.wav" 4096 "${SETTINGS[@]}"
    sox -V1 -D "$material-mono.wav" -e floating-point -b 32 "$out/mono.wav" ladspa quillox_ladspa quillox_mono
    sox_expect "$out/mono.wav" "$material-mono.wav" 8192 "${ladspa_defaults[@]}"
    sox -V1 -D "$material-stereo.wav" -e floating-point -b 32 "$out/channels.wav" \
        ladspa -r quillox_ladspa quillox_mono "${POSITIONAL[@]}"
    sox_expect "$out/channels.wav" "$material-stereo.wav" 4096 --per-channel "${SETTINGS[@]}"
    ;;

ffmpeg-ladspa)
    need ffmpeg
    controls=$(for k in "${!POSITIONAL[@]}"; do printf 'c%d=%s|' "$k" "${POSITIONAL[$k]}"; done)
    ffmpeg -nostdin -v error -y -i "$material-stereo.wav" \
        -af "asetnsamples=n=777:p=0,ladspa=f=quillox_ladspa:p=quillox_stereo:c='${controls%|}'" \
        -c:a pcm_f32le "$out/stereo.wav"
    expect "$out/stereo.wav" "$material-stereo.wav" 777 "${SETTINGS[@]}"
    # Without controls: LADSPA's default hints (time 10.25 s, lowpass 25 %, gain 75 %).
    ffmpeg -nostdin -v error -y -i "$material-mono.wav" -af "asetnsamples=n=777:p=0,ladspa=f=quillox_ladspa:p=quillox_mono" \
        -c:a pcm_f32le "$out/mono.wav"
    expect "$out/mono.wav" "$material-mono.wav" 777 time=10.25 lowpass=25 gain=75
    ;;

pipewire)
    # A private PipeWire daemon (its own runtime folder, no session manager,
    # no device: a dummy driver) with the configuration from docs/ dropped in
    # as a user installs it. The filter-chain must build its sink and stream
    # around our plug-in, whose ports it reads from the bundle, with the
    # configuration's control values.
    need pipewire pw-dump
    config="$out/config"
    mkdir -p "$config/daemon.conf.d"
    # The socket's path must fit in 108 bytes (sun_path): the runtime folder
    # is a short private one, never under the build tree, however deep that is.
    XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quillox-pw.XXXXXX")
    export XDG_RUNTIME_DIR
    daemon=
    trap '[ -z "$daemon" ] || { kill $daemon 2>/dev/null; wait $daemon 2>/dev/null; }; rm -rf "$XDG_RUNTIME_DIR"' EXIT
    cat >"$config/daemon.conf" <<'CONF'
context.properties = { core.daemon = true  core.name = pipewire-0  support.dbus = false }
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-access }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver  node.name = Dummy-Driver  priority.driver = 20000 } }
]
CONF
    cp "$PIPEWIRE_FILTER" "$config/daemon.conf.d/"
    PIPEWIRE_CONFIG_DIR="$config" pipewire -c daemon.conf >"$out/daemon.log" 2>&1 &
    daemon=$!
    for attempt in $(seq 50); do
        kill -0 $daemon 2>/dev/null || fail "the daemon stopped: $(cat "$out/daemon.log")"
        if timeout 5 pw-dump </dev/null >"$out/dump.json" 2>/dev/null && grep -q effect_output.quillox "$out/dump.json"; then
            break
        fi
        sleep 0.1
    done
    for name in effect_input.quillox effect_output.quillox; do
        grep -q "\"node.name\": \"$name\"" "$out/dump.json" || fail "no node $name: $(cat "$out/daemon.log")"
    done
    # The port's range from the bundle, and the value the configuration sets.
    grep -A1 '"name": "reverb:time"' "$out/dump.json" | grep -q '"default": 8.468750, "min": 0.010000, "max": 20.490000' ||
        fail "reverb:time is not the plug-in's port"
    configured=$(printf '%f' "$(sed -n 's/^ *"time" *= *\([0-9.]*\).*/\1/p' "$PIPEWIRE_FILTER")")
    grep -A1 '"reverb:time",' "$out/dump.json" | grep -q "$configured" || fail "reverb:time is not the configured $configured s"
    echo "PipeWire built effect_input.quillox and effect_output.quillox around the plug-in"
    # Where the service cannot find the plug-in (installed under a path it
    # is not told of), the daemon must go on serving without the filter:
    # else the desktop loses all sound.
    kill $daemon
    wait $daemon 2>/dev/null || true
    mkdir -p "$out/nowhere"
    LV2_PATH="$out/nowhere" PIPEWIRE_CONFIG_DIR="$config" pipewire -c daemon.conf >"$out/missing.log" 2>&1 &
    daemon=$!
    served=
    for attempt in $(seq 50); do
        kill -0 $daemon 2>/dev/null || fail "without the plug-in the daemon stopped: $(cat "$out/missing.log")"
        if timeout 5 pw-dump </dev/null >"$out/missing.json" 2>/dev/null && grep -q Dummy-Driver "$out/missing.json"; then
            served=yes
            break
        fi
        sleep 0.1
    done
    [ -n "$served" ] || fail "without the plug-in the daemon serves no client: $(cat "$out/missing.log")"
    ! grep -q effect_output.quillox "$out/missing.json" || fail "a filter without its plug-in"
    echo "PipeWire without the plug-in goes on, without the filter"
    ;;

ardour)
    # Ardour's headless session tool on its dummy backend: the plug-ins
    # listed as reverbs with their units, a preset loaded and a value set on
    # a track, kept through a save and a reopen; then the stereo material on
    # that track with the settings, and the session exported by Ardour in
    # the cycles set on its backend. The fader at 0 dB, the stereo panner
    # centred and the master bus leave the samples as they are: the export
    # is held to the engine bit for bit.
    need ardour7-lua
    block=256
    rm -rf "$out/session" "$out/mixdown.wav"
    # Ardour reads the plug-in classes from LV2's own vocabulary bundles in
    # /usr/lib/lv2, and the LADSPA classes' names from ladspa.rdfs in
    # /usr/share/ladspa/rdf.
    export SESSION="$out/session" LV2_PATH="$LV2_PATH:/usr/lib/lv2" HOME="$out"
    export LADSPA_RDF_PATH="$LADSPA_RDF_PATH:/usr/share/ladspa/rdf"
    MATERIAL="$material-stereo.wav" CONTROLS="${POSITIONAL[*]}" \
        timeout 300 ardour7-lua "$(dirname "$0")/ardour_session.lua" >"$out/ardour.txt" 2>"$out/ardour.log" ||
        fail "ardour7-lua failed: $(tail -5 "$out/ardour.log")"
    for uri in $STEREO $MONO; do
        grep -q "^listed $uri Reverb Plugin " "$out/ardour.txt" || fail "Ardour does not list $uri as a reverb: $(cat "$out/ardour.txt")"
    done
    # The LADSPA plug-ins by the class quillox.rdf gives them.
    for id in 5791 5792; do
        grep -q "^listed $id Reverb Quillox " "$out/ardour.txt" || fail "Ardour does not list LADSPA $id as a reverb: $(cat "$out/ardour.txt")"
    done
    for port in "Amount -60.0 0.0 -30.0 %.3f dB" "Time 0.0099999997764826 20.489999771118 8.46875 %.3f s" "Lowpass 0.0 100.0 30.517578125 %.2f%%"; do
        grep -qF "port $port" "$out/ardour.txt" || fail "Ardour shows no port '$port': $(cat "$out/ardour.txt")"
    done
    # Amount as set after the preset; the Hall preset's time, lowpass and quality.
    for value in "0 -24.0" "1 2.5" "2 25.0" "4 2.0" "5 100.0"; do
        grep -qF "reopened $value" "$out/ardour.txt" || fail "the reopened session lost '$value': $(cat "$out/ardour.txt")"
    done
    echo "Ardour lists both plug-ins, loads a preset and keeps the values through save and reopen"
    ardour_export $block
    expect "$out/mixdown.wav" "$material-stereo.wav" $block "${SETTINGS[@]}"
    ;;

ardour-vst3)
    # The stereo VST3 plug-in in the same session through Ardour's VST3
    # host, found by its scanner in a scratch home's ~/.vst3: listed as a
    # reverb, a value kept through a save and a reopen, then the session
    # (saved and opened again) with its lowpass automated exported in
    # Ardour's cycles and held to the engine bit for bit, the lowpass moved
    # in the engine where Ardour moves it. Ardour shows the parameters
    # hosts may automate: amount, time, lowpass, gain, dry and bypass;
    # quality stays High. Ardour hands a VST3 plug-in every value as a
    # float of its range normalised (--normalised): a dry of 15 % is
    # another float once carried so.
    need ardour7-lua
    block=256
    rm -rf "$out/session" "$out/mixdown.wav" "$out/home"
    mkdir -p "$out/home/.vst3"
    ln -s "$VST3_BUNDLE" "$out/home/.vst3/quillox.vst3"
    # Ardour trusts the scanner's cache only when it is newer than the
    # module in whole seconds: a module built within this second waits.
    while [ "$(stat -L -c %Y "$VST3_BUNDLE/Contents/x86_64-linux/quillox.so")" -ge "$(date +%s)" ]; do sleep 0.1; done
    export SESSION="$out/session" HOME="$out/home" XDG_CONFIG_HOME="$out/home/config" XDG_CACHE_HOME="$out/home/cache"
    LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 60 /usr/lib/ardour7/ardour-vst3-scanner "$HOME/.vst3/quillox.vst3" \
        >"$out/scan.txt" 2>&1 || fail "ardour-vst3-scanner failed: $(tail -5 "$out/scan.txt")"
    FORMAT=VST3 PLUGIN="Quillox Reverb (stereo)" MATERIAL="$material-stereo.wav" CONTROLS="-24 3 45 70 15 0" \
        AUTOMATE="Lowpass 0=45 30011=80 52003=80 52004=15 70001=60" BLOCK=$block \
        timeout 300 ardour7-lua "$(dirname "$0")/ardour_session.lua" >"$out/ardour.txt" 2>"$out/ardour.log" ||
        fail "ardour7-lua failed: $(tail -5 "$out/ardour.log")"
    grep -qF "listed 1737CFB7A1FF4021A78EE76992EC9CB2 Fx|Reverb Quillox Reverb (stereo)" "$out/ardour.txt" ||
        fail "Ardour does not list the stereo VST3 as a reverb: $(cat "$out/ardour.txt")"
    for port in "Amount -60.0 0.0 -30.0" "Time 0.0099999997764826 20.489999771118 8.46875" "Dry 0.0 100.0 100.0"; do
        grep -qF "port $port" "$out/ardour.txt" || fail "Ardour shows no parameter '$port': $(cat "$out/ardour.txt")"
    done
    grep -qE "^reopened 0 -2(4\.0|3\.99999)" "$out/ardour.txt" || fail "the reopened session lost the amount: $(cat "$out/ardour.txt")"
    echo "Ardour lists the VST3 plug-in and keeps its values through save and reopen"
    # The lowpass played from its automation: every change the script
    # reports Ardour hands over, at its frame, and among them the points,
    # each with its own value, the step from 80 to 15 from one frame to the
    # next included.
    grep -qx "automated Lowpass 5" "$out/ardour.txt" || fail "Ardour did not take the automation: $(grep -v ^change "$out/ardour.txt")"
    for point in "30011 80" "52003 80" "52004 15" "70001 60"; do
        grep -qx "change $point" "$out/ardour.txt" || fail "no change to the point $point: $(grep ^change "$out/ardour.txt" | head)"
    done
    mapfile -t schedule < <(awk '$1 == "change" { print "--at"; print $2; print "lowpass=" $3 }' "$out/ardour.txt")
    ardour_export $block
    "$REFERENCE" render "$material-stereo.wav" "$out/reference.wav" $block --normalised \
        amount=-24 time=3 lowpass=45 gain=70 dry=15 "${schedule[@]}"
    echo -n "mixdown.wav against the engine in blocks of $block, the lowpass at its $((${#schedule[@]} / 3)) changes: "
    "$REFERENCE" same "$out/mixdown.wav" "$out/reference.wav" || fail "Ardour's export differs from the engine"
    ;;

audacious)
    # Audacious headless, a player: the stereo LADSPA plug-in as its effect
    # with the settings, its file writer as the output. It hands the effect
    # runs of its own choosing, so the float output is held to the engine's
    # once both are rounded to 16 bits.
    need audacious
    home="$out/home"
    rm -rf "$home" "$out/written"
    mkdir -p "$home/.config/audacious" "$out/written"
    # A first start writes the plug-in registry, in which the LADSPA host
    # and the file writer are then the ones enabled.
    HOME="$home" timeout 60 audacious -H -q --version >/dev/null 2>&1 || true
    HOME="$home" timeout 60 audacious -H -q /dev/null >/dev/null 2>&1 || true
    registry="$home/.config/audacious/plugin-registry"
    [ -f "$registry" ] || fail "Audacious wrote no plug-in registry"
    awk '/^[a-z]+ \// { kind = $1; path = $2 }
         /^enabled / { if (kind == "effect" && path ~ /\/ladspa\.so$/) $0 = "enabled 1"
                       else if (kind == "output") $0 = (path ~ /\/filewriter\.so$/) ? "enabled 1" : "enabled 0" }
         { print }' "$registry" >"$registry.new"
    mv "$registry.new" "$registry"
    {
        echo "[filewriter]"
        echo "file_path=file://$out/written"
        echo "fileext=0"
        echo "filenamefromtags=FALSE"
        echo "use_suffix=FALSE"
        echo "prependnumber=FALSE"
        echo "save_original=FALSE"
        echo
        echo "[ladspa]"
        echo "module_path=$LADSPA_PATH"
        echo "plugin_count=1"
        echo "plugin0_path=quillox_ladspa.so"
        echo "plugin0_label=quillox_stereo"
        echo "plugin0_controls=${#POSITIONAL[@]}"
        for k in "${!POSITIONAL[@]}"; do echo "plugin0_control$k=${POSITIONAL[$k]}"; done
    } >"$home/.config/audacious/config"
    HOME="$home" timeout 120 audacious -H -q "$material-stereo.wav" >"$out/audacious.log" 2>&1 ||
        fail "audacious failed: $(tail -5 "$out/audacious.log")"
    written="$out/written/$(basename "$material")-stereo.wav"
    [ -f "$written" ] || fail "Audacious wrote nothing: $(tail -5 "$out/audacious.log")"
    "$REFERENCE" render "$material-stereo.wav" "$out/reference.wav" 1024 "${SETTINGS[@]}"
    echo -n "audacious rounded to 16 bits against the engine: "
    "$REFERENCE" same16 "$written" "$out/reference.wav" || fail "Audacious's output differs from the engine"
    ;;

*)
    fail "unknown case $1"
    ;;
esac
