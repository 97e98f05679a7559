// The demo page: a sound (a file or the built-in signal) played through the
// reverb with a control per parameter, a bypass for A/B, the plug-ins'
// presets, and an offline render of the whole sound with its tail as WAV.
import { controls, createReverb } from './quillox-reverb/index.js';

const $ = (id) => document.getElementById(id);
const values = Object.fromEntries(controls.map((c) => [c.symbol, c.default]));
const qualityNames = ['Low (2 combs, 1 allpass)', 'Medium (4, 2)', 'High (6, 5)'];
const hints = {
    amount: 'The level of the reverberation',
    time: 'How long the reverberation takes to die away',
    lowpass: 'The damping of the echoes: higher is darker',
    gain: 'The output level of the dry sound and the reverberation together',
    quality: 'The size of the network: more combs and allpasses sound denser',
    dry: 'The level of the dry sound; 100 % is the player\'s sound',
};
const stepOf = { dB: 0.1, s: 0.01, '%': 0.1 };

let sound = null;      // { name, buffer }
let live = null;       // { context, reverb, wet, dry }
let playing = null;    // the AudioBufferSourceNode playing
let downloadUrl = null;
let preset = null;     // the label of the preset last chosen

function show(id, text) { $(id).textContent = text; }
function format(c, v) {
    if (c.symbol === 'quality') return qualityNames[Math.round(v)].split(' ')[0];
    const digits = c.unit === 's' ? 2 : 1;
    return `${v.toFixed(digits)} ${c.unit}`;
}

// One control per parameter in its unit.
function buildControls() {
    for (const c of controls) {
        const box = document.createElement('div');
        box.className = 'control';
        box.title = hints[c.symbol];
        const label = document.createElement('label');
        label.htmlFor = c.symbol;
        label.textContent = c.name;
        const output = document.createElement('output');
        output.htmlFor = c.symbol;
        output.hidden = c.symbol === 'quality';  // its menu shows it
        let input;
        if (c.symbol === 'quality') {
            input = document.createElement('select');
            qualityNames.forEach((name, level) => input.add(new Option(name, String(level))));
        } else {
            input = document.createElement('input');
            input.type = 'range';
            input.min = String(c.minimum);
            input.max = String(c.maximum);
            input.step = String(stepOf[c.unit] ?? 'any');
        }
        input.id = c.symbol;
        input.value = String(c.default);
        input.addEventListener('input', () => {
            setControl(c.symbol, Number(input.value), false);
            showPresetChanged();
        });
        box.append(label, output, input);
        $('controls').append(box);
        setControl(c.symbol, c.default, true);
    }
}

function setControl(symbol, value, updateInput) {
    const c = controls.find((k) => k.symbol === symbol);
    values[symbol] = value;
    if (updateInput) $(symbol).value = String(symbol === 'quality' ? Math.round(value) : value);
    $(symbol).parentElement.querySelector('output').value = format(c, value);
    if (live !== null) live.reverb.parameters.get(symbol).setValueAtTime(value, live.context.currentTime);
    if (symbol === 'gain') applyBypass();
    clearDownload();
}

// After a control moves, the preset chosen no longer describes the sound.
function showPresetChanged() {
    const select = $('presets');
    select.value = '';
    select.options[0].textContent = preset === null ? 'Custom settings' : `${preset} (changed)`;
}

// A download made with other settings or of another sound is gone.
function clearDownload() {
    const link = $('download');
    link.hidden = true;
    link.removeAttribute('href');
    if (downloadUrl !== null) URL.revokeObjectURL(downloadUrl);
    downloadUrl = null;
}

async function loadPresets() {
    const presets = await (await fetch(new URL('presets.json', import.meta.url))).json();
    const select = $('presets');
    select.add(new Option('Choose a preset…', ''));
    presets.forEach((p, i) => select.add(new Option(p.label, String(i))));
    select.addEventListener('change', () => {
        const chosen = presets[Number(select.value)];
        if (select.value === '' || chosen === undefined) return;
        for (const [symbol, value] of Object.entries(chosen.values)) if (symbol in values) setControl(symbol, value, true);
        preset = chosen.label;
        select.options[0].textContent = 'Choose a preset…';
    });
}

// Hits of noise, then a chord: four seconds of stereo.
function demoSignal(rate) {
    const frames = 4 * rate;
    const left = new Float32Array(frames), right = new Float32Array(frames);
    let seed = 1;
    const noise = () => ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 31) - 1;
    for (const [at, pan] of [[0.0, 0.3], [0.45, 0.7], [0.9, 0.5], [1.1, 0.5]]) {
        const start = Math.round(at * rate);
        for (let i = 0; i < 0.12 * rate; ++i) {
            const v = 0.6 * noise() * Math.exp(-i / (0.02 * rate));
            left[start + i] += v * (1 - pan);
            right[start + i] += v * pan;
        }
    }
    const chordStart = Math.round(1.6 * rate);
    for (const [f, pan] of [[220, 0.4], [261.63, 0.6], [329.63, 0.45], [440, 0.55]]) {
        for (let i = 0; i < 1.8 * rate; ++i) {
            const t = i / rate;
            const v = 0.12 * Math.sin(2 * Math.PI * f * t) * Math.min(1, t / 0.01) * Math.exp(-t / 0.6);
            left[chordStart + i] += v * (1 - pan);
            right[chordStart + i] += v * pan;
        }
    }
    const buffer = new AudioBuffer({ numberOfChannels: 2, length: frames, sampleRate: rate });
    buffer.copyToChannel(left, 0);
    buffer.copyToChannel(right, 1);
    return buffer;
}

function describeSound() {
    const { name, buffer, note } = sound;
    const layout = buffer.numberOfChannels === 1 ? 'mono' : 'stereo';
    const played = live !== null && live.context.sampleRate !== buffer.sampleRate
        ? ` Played resampled to ${live.context.sampleRate} Hz, the device's rate; the download keeps ${buffer.sampleRate} Hz.` : '';
    show('source-name', `${name}: ${buffer.duration.toFixed(1)} s, ${layout}, ${buffer.sampleRate} Hz.${note ?? ''}${played}`);
}

function setSound(name, buffer, note) {
    stop();
    clearDownload();
    sound = { name, buffer, note };
    describeSound();
    $('play').disabled = false;
    $('render').disabled = false;
}

// The rate a file is stored at, from its header (WAV, FLAC, Ogg Vorbis or
// Opus, MP3), or null: a browser decodes to its context's rate, so the
// file is decoded on a context at its own.
function storedRate(bytes) {
    const b = new Uint8Array(bytes);
    const view = new DataView(bytes);
    const tag = (at, text) => [...text].every((ch, i) => b[at + i] === ch.charCodeAt(0));
    if ((tag(0, 'RIFF') || tag(0, 'RF64')) && tag(8, 'WAVE')) {
        for (let at = 12; at + 16 <= b.length; at += 8 + view.getUint32(at + 4, true) + (view.getUint32(at + 4, true) & 1)) {
            if (tag(at, 'fmt ')) return view.getUint32(at + 12, true);
        }
        return null;
    }
    if (tag(0, 'fLaC') && b.length >= 21) return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
    if (tag(0, 'OggS')) {
        for (let at = 0; at + 16 < b.length && at < 4096; ++at) {
            if (b[at] === 1 && tag(at + 1, 'vorbis')) return view.getUint32(at + 12, true);
            if (tag(at, 'OpusHead')) return 48000;  // Opus always decodes at 48 kHz
        }
        return null;
    }
    let at = tag(0, 'ID3') ? 10 + ((b[6] << 21) | (b[7] << 14) | (b[8] << 7) | b[9]) : 0;
    for (const end = Math.min(b.length - 3, at + 65536); at < end; ++at) {
        if (b[at] !== 0xFF || (b[at + 1] & 0xE0) !== 0xE0) continue;
        const version = (b[at + 1] >> 3) & 3, index = (b[at + 2] >> 2) & 3;
        if (version === 1 || index === 3) continue;
        return [[11025, 12000, 8000], null, [22050, 24000, 16000], [44100, 48000, 32000]][version][index];
    }
    return null;
}

async function openFile(file) {
    show('source-name', `Reading ${file.name}…`);
    try {
        const bytes = await file.arrayBuffer();
        const rate = storedRate(bytes);
        const usable = rate !== null && rate >= 3000 && rate <= 768000;
        const context = new OfflineAudioContext(1, 1, usable ? rate : (live?.context.sampleRate ?? 48000));
        const buffer = await context.decodeAudioData(bytes);
        setSound(file.name, buffer, usable ? '' : ` Its own rate is not known here: decoded at ${buffer.sampleRate} Hz.`);
    } catch (e) {
        stop();
        clearDownload();
        sound = null;
        $('play').disabled = true;
        $('render').disabled = true;
        show('source-name', `${file.name} cannot be read as audio here (${e.message ?? e}).`);
    }
}

async function ensureLive() {
    if (live !== null) return live;
    const context = new AudioContext();
    // One node for every play, resting between them.
    const reverb = await createReverb(context, { ...values, keepAlive: true });
    const wet = new GainNode(context), dry = new GainNode(context);
    reverb.connect(wet).connect(context.destination);
    dry.connect(context.destination);
    live = { context, reverb, wet, dry };
    applyBypass();
    if (sound !== null) describeSound();
    return live;
}

// The bypass at the level of the dry sound through the reverb: the output
// gain applies to both.
function applyBypass() {
    if (live === null) return;
    const bypass = $('bypass').checked;
    const now = live.context.currentTime;
    live.wet.gain.setTargetAtTime(bypass ? 0 : 1, now, 0.01);
    live.dry.gain.setTargetAtTime(bypass ? values.gain / 100 : 0, now, 0.01);
}

function stop() {
    if (playing === null) return;
    playing.onended = null;
    playing.stop();
    playing = null;
    $('play').textContent = 'Play';
}

async function play() {
    if (playing !== null) {
        stop();
        return;
    }
    const { context, reverb, dry } = await ensureLive();
    const waited = new Promise((resolve) => setTimeout(resolve, 3000));
    await Promise.race([context.resume(), waited]);
    if (context.state !== 'running') {
        show('source-name', `Audio cannot start: the browser keeps this page's audio ${context.state} (no output device, or sound blocked for this site).`);
        return;
    }
    const source = new AudioBufferSourceNode(context, { buffer: sound.buffer });
    source.connect(reverb);
    source.connect(dry);
    source.onended = () => { playing = null; $('play').textContent = 'Play'; };
    source.start();
    playing = source;
    $('play').textContent = 'Stop';
}

// The tail: long enough for a fall of about 180 dB; the file ends where
// its own depth falls silent (in 16 bits the last sample that does not
// round to zero; in float the last at or above 2^-24, below which a 24-bit
// file is silent), never before the sound's end.
function tailSeconds() { return Math.min(3 * values.time + 0.5, 62); }

const toPcm16 = (v) => {
    const x = Math.min(32767, Math.max(-32768, v * 32768));
    let r = Math.round(x);
    if (r - x === 0.5 && r % 2 !== 0) r -= 1;  // ties to even
    return r;
};

function keptFrames(buffer, soundFrames, pcm16) {
    let last = soundFrames;
    for (let c = 0; c < buffer.numberOfChannels; ++c) {
        const data = buffer.getChannelData(c);
        for (let i = data.length - 1; i >= last; --i) if (pcm16 ? toPcm16(data[i]) !== 0 : Math.abs(data[i]) >= 2 ** -24) { last = i + 1; break; }
    }
    return last;
}

// The loudest sample and how many lie beyond full scale (clipped in 16
// bits; above 1.0 in a float file, which players will clip).
function levels(buffer, frames, pcm16) {
    let peak = 0, clipped = 0;
    for (let c = 0; c < buffer.numberOfChannels; ++c) {
        const data = buffer.getChannelData(c);
        for (let i = 0; i < frames; ++i) {
            const a = Math.abs(data[i]);
            peak = Math.max(peak, a);
            if (pcm16 ? data[i] * 32768 > 32767 || data[i] < -1 : a > 1) ++clipped;
        }
    }
    return { peak, clipped };
}

function encodeWav(buffer, frames, pcm16) {
    const channels = buffer.numberOfChannels, width = pcm16 ? 2 : 4;
    const bytes = new ArrayBuffer(44 + frames * channels * width);
    const view = new DataView(bytes);
    const text = (at, s) => [...s].forEach((ch, i) => view.setUint8(at + i, ch.charCodeAt(0)));
    text(0, 'RIFF'); view.setUint32(4, bytes.byteLength - 8, true); text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true); view.setUint16(20, pcm16 ? 1 : 3, true); view.setUint16(22, channels, true);
    view.setUint32(24, buffer.sampleRate, true); view.setUint32(28, buffer.sampleRate * channels * width, true);
    view.setUint16(32, channels * width, true); view.setUint16(34, 8 * width, true);
    text(36, 'data'); view.setUint32(40, frames * channels * width, true);
    const planes = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
    let at = 44;
    for (let i = 0; i < frames; ++i) {
        for (let c = 0; c < channels; ++c, at += width) {
            const v = planes[c][i];
            if (!pcm16) {
                view.setFloat32(at, v, true);
                continue;
            }
            view.setInt16(at, toPcm16(v), true);
        }
    }
    return new Blob([bytes], { type: 'audio/wav' });
}

async function render() {
    const button = $('render');
    button.disabled = true;
    clearDownload();
    const { buffer, name } = sound;
    const rate = buffer.sampleRate;
    const frames = buffer.length + Math.round(tailSeconds() * rate);
    show('render-status', `Rendering ${(frames / rate).toFixed(1)} s…`);
    try {
        const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
        const reverb = await createReverb(context, values);
        const source = new AudioBufferSourceNode(context, { buffer });
        source.connect(reverb).connect(context.destination);
        source.start(0);
        const started = performance.now();
        const rendered = await context.startRendering();
        const seconds = (performance.now() - started) / 1000;
        const pcm16 = $('format').value === 'pcm16';
        const kept = keptFrames(rendered, buffer.length, pcm16);
        const { peak, clipped } = levels(rendered, kept, pcm16);
        downloadUrl = URL.createObjectURL(encodeWav(rendered, kept, pcm16));
        const link = $('download');
        link.href = downloadUrl;
        link.download = `${name.replace(/\.[^.]*$/, '')}-quillox.wav`;
        link.textContent = `Download ${link.download} (${(kept / rate).toFixed(1)} s, ${pcm16 ? '16-bit' : '32-bit float'})`;
        link.hidden = false;
        const level = peak > 0 ? `${(20 * Math.log10(peak)).toFixed(1)} dBFS` : 'silence';
        const clip = clipped === 0 ? 'no sample clipped'
            : `${clipped.toLocaleString('en')} samples ${pcm16 ? 'clipped' : 'beyond full scale (players will clip them)'}: lower the gain`;
        show('render-status', `Rendered in ${seconds.toFixed(1)} s. Peak ${level}; ${clip}.`);
    } catch (e) {
        show('render-status', `The render failed: ${e.message ?? e}`);
    } finally {
        button.disabled = false;
    }
}

buildControls();
$('file').addEventListener('change', (e) => { if (e.target.files[0]) openFile(e.target.files[0]); });
$('demo-signal').addEventListener('click', () => setSound('quillox-demo', demoSignal(live?.context.sampleRate ?? 48000)));
$('play').addEventListener('click', () => play().catch((e) => show('source-name', `Cannot play: ${e.message ?? e}`)));
$('bypass').addEventListener('change', applyBypass);
$('render').addEventListener('click', render);
$('format').addEventListener('change', clearDownload);
setSound('quillox-demo', demoSignal(48000));
await loadPresets();
