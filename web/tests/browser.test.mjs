// The package in a real browser (the system's Chromium, headless): its
// offline rendering equals the native plug-in instance's bit for bit, served
// as it is and built into blank applications by each bundler; its failures
// reject or reach the node as events; nodes end once their tail has died;
// the demo page loads cleanly, renders and offers its WAV, decodes files at
// their own rate, plays its bypass at the reverb's dry level and says when
// audio cannot start or playback resamples.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { buildBlankApps, firefoxPath, startBrowser, startServer } from './browser.mjs';
import * as t from './common.mjs';

// The module as hosts answer it: a single-page app's fallback (its HTML
// for every path), and a server that fails the first request (one path for
// each browser, counting its requests).
const wasm = readFileSync(join(t.packageDir, 'quillox-reverb.wasm'));
const fallback = '<!doctype html>\n<html><body><div id="app"></div></body></html>\n';
const flakyRequests = {};
const answers = {
    '/fallback/quillox-reverb.wasm': (response) => response.writeHead(200, { 'content-type': 'text/html' }).end(fallback),
};
for (const kind of ['chromium', 'firefox']) {
    flakyRequests[kind] = 0;
    answers[`/flaky/${kind}/quillox-reverb.wasm`] = (response) => {
        if (flakyRequests[kind]++ === 0) response.writeHead(503, { 'content-type': 'text/plain' }).end('busy');
        else response.writeHead(200, { 'content-type': 'application/wasm' }).end(wasm);
    };
}

// The rendering tests run in each browser installed; the demo in Chromium.
const kinds = ['chromium', ...(firefoxPath() === null ? [] : ['firefox'])];
if (!kinds.includes('firefox')) test('Firefox ESR', { skip: 'Firefox ESR is not installed; scripts/setup.sh installs it' }, () => {});

// Where a test cuts a render at a quantum, it needs OfflineAudioContext's suspend().
const noSuspend = (kind) => kind === 'firefox' && 'Firefox ESR\'s OfflineAudioContext has no suspend()';

let server, apps, builds;
const browsers = {};
before(async () => {
    apps = t.scratch();
    builds = buildBlankApps(apps.dir);
    server = await startServer(Object.entries(builds).map(([name, dir]) => [`/apps/${name}/`, dir]), answers);
    for (const kind of kinds) browsers[kind] = await startBrowser(kind);
});
after(async () => {
    for (const browser of Object.values(browsers)) await browser.close();
    server?.close();
    apps?.remove();
});

const base64 = (p) => Buffer.from(p.buffer, p.byteOffset, p.byteLength).toString('base64');
const plane = (text) => {
    const bytes = Buffer.from(text, 'base64');
    return new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
};

// A page whose errors (uncaught or on the console) are collected.
// `prelude(arg)` runs in the page before its own scripts.
async function open(path, kind = 'chromium', prelude = null, arg = null) {
    const page = await browsers[kind].newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(String(e)));
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
    page.on('requestfailed', (r) => page.errors.push(`${r.url()}: ${r.failure()?.errorText}`));
    if (prelude !== null) await page.evaluateOnNewDocument(prelude, arg);
    await page.goto(`${server.origin}${path}`);
    return page;
}

// The test page served as it is, and the blank applications' builds.
const testPage = '/tests/render.html';
const pages = [testPage, '/apps/vite/', '/apps/esbuild-esm/', '/apps/esbuild-iife/'];

// Runs `job(page)` on a rendering page once it is ready; no errors allowed
// but those `expected` matches.
async function onPage(path, job, expected = /^$/, kind = 'chromium') {
    const page = await open(path, kind);
    try {
        await page.waitForFunction('window.ready === true', { timeout: 30000 });
        const result = await job(page);
        assert.deepEqual(page.errors.filter((e) => !expected.test(e)), []);
        return result;
    } finally {
        await page.close();
    }
}

// The planes rendered and whether the node ended; `more` as renderThrough
// takes it; `at` the page's path and browser.
async function render(rate, planes, options, changes, more = {}, { path = testPage, kind = 'chromium' } = {}) {
    return onPage(path, async (page) => {
        const out = await page.evaluate((job) => window.renderThrough(job),
            { rate, planes: planes.map(base64), options, changes, frames: planes[0].length, ...more });
        return { planes: out.planes.map(plane), ended: out.ended };
    }, /^$/, kind);
}
async function renderInBrowser(rate, planes, options, changes, frames = planes[0].length, at = {}) {
    return (await render(rate, planes, options, changes, { frames }, at)).planes;
}

function assertSame(got, expected) {
    for (let ch = 0; ch < got.length; ++ch) {
        const want = expected[Math.min(ch, expected.length - 1)];  // mono comes out on both channels
        const d = t.firstDifference(got[ch], want);
        assert.equal(d, -1, `channel ${ch}: ${t.describe(d, got[ch], want)}`);
    }
}

// Initial values through options, then changes between quanta; each
// case's tail falls through the values flush-to-zero removes.
const cases = [
    { name: 'stereo at 44100 Hz', rate: 44100, channels: 2, options: { time: 0.1, amount: -6, lowpass: 20, dry: 40 },
      changes: [[40, 'gain', 100], [41, 'quality', 1], [90, 'time', 0.05], [300, 'dry', 25]] },
    { name: 'mono at 48000 Hz', rate: 48000, channels: 1, options: { time: 0.06, amount: 0, quality: 2 },
      changes: [[25, 'lowpass', 75], [26, 'amount', -3], [500, 'dry', 0]] },
    { name: 'stereo at 11025 Hz, shortest time (comb gains below the normal range)', rate: 11025, channels: 2,
      options: { time: 0.01, amount: 0, gain: 100 }, changes: [[60, 'quality', 0]] },
];

for (const kind of kinds) {
    for (const c of cases) {
        test(`${kind}: the worklet equals the native instance: ${c.name}`, async () => {
            const input = t.material(c.channels, 2 * c.rate + 77);  // the last quantum a partial one
            const initial = Object.entries(c.options).map(([symbol, value]) => [0, symbol, value]);
            const expected = t.nativeRender(c.rate, input, [...initial, ...c.changes]);
            assert.ok(t.tailDiesThroughTinyValues(expected[0]), 'the material reaches the tiny values');
            assertSame(await renderInBrowser(c.rate, input, c.options, c.changes, undefined, { kind }), expected);
        });
    }

    test(`${kind}: after the source ends the network rings on with silence: mono, the render longer than the source`, async () => {
        const rate = 44100, frames = rate;
        const input = t.material(1, frames / 2);
        const padded = [new Float32Array(frames)];
        padded[0].set(input[0]);
        const changes = [[0, 'time', 0.5], [0, 'amount', 0]];
        const expected = t.nativeRender(rate, padded, changes);
        assert.ok(expected[0].subarray(frames / 2).some((v) => Math.abs(v) > 1e-3), 'a tail after the source');
        assertSame(await renderInBrowser(rate, input, { time: 0.5, amount: 0 }, [], frames, { kind }), expected);
    });

    // The first frame from which every channel is exact zeros.
    function silentFrom(planes) {
        let from = 0;
        for (const p of planes) for (let i = p.length - 1; i >= from; --i) if (p[i] !== 0) { from = i + 1; break; }
        return from;
    }

    // Without an input the node rings out and then ends: until it falls silent
    // it is the native instance bit for bit, and after, the native tail holds
    // nothing audible (below 2^-24). Disposed, it ends at once.
    const rate = 44100, frames = 2 * rate, cutAt = 100;  // quanta
    const endings = [
        { name: 'its source ends', input: () => t.material(2, rate / 4), options: { time: 0.1, amount: 0 } },
        { name: 'its source is disconnected', input: () => t.material(2, frames, 20000), options: { time: 0.3, amount: -3 },
          cut: { at: cutAt, how: 'disconnect' } },
        { name: 'it is disposed', input: () => t.material(2, frames, 20000), options: { time: 0.3 },
          cut: { at: cutAt, how: 'dispose' } },
    ];
    for (const c of endings) {
        test(`${kind}: a node ends when ${c.name}, its tail not cut`, { skip: c.cut && noSuspend(kind) }, async () => {
            const input = c.input();
            const heard = input.map((p) => {
                const plane = new Float32Array(frames);
                plane.set(p.subarray(0, c.cut?.how === 'disconnect' ? cutAt * 128 : p.length));
                return plane;
            });
            const expected = t.nativeRender(rate, heard, Object.entries(c.options).map(([symbol, value]) => [0, symbol, value]));
            const { planes: got, ended } = await render(rate, input, c.options, [], { frames, cut: c.cut, awaitEnd: true }, { kind });
            assert.ok(ended, 'the ended event');
            const end = silentFrom(got);
            for (let ch = 0; ch < 2; ++ch) {
                const d = t.firstDifference(got[ch].subarray(0, end), expected[ch].subarray(0, end));
                assert.equal(d, -1, `channel ${ch}: ${t.describe(d, got[ch], expected[ch])}`);
            }
            if (c.cut?.how === 'dispose') {
                assert.ok(end >= cutAt * 128 && end <= (cutAt + 1) * 128, `silent from frame ${end}`);
            } else {
                const loud = expected.map((p) => p.subarray(end).findIndex((v) => Math.abs(v) >= 2 ** -24));
                assert.deepEqual(loud, [-1, -1], `silent from frame ${end}: the native tail goes on`);
                assert.ok(expected.some((p) => p[end - 1] !== 0), 'ended in the tail, not where it was already zero');
            }
        });
    }

    // A mono source after a stereo one: the stereo network rings out into the
    // mono one, their native renders summed in singles, until the stereo tail
    // is inaudible; from there the mono network alone.
    test(`${kind}: a change of layout lets the old network ring out into the new one`, { skip: noSuspend(kind) }, async () => {
        const at = 60, switchFrame = at * 128;  // quanta, frames
        const stereo = t.material(2, frames, 6000), mono = t.material(1, frames - switchFrame, 3000);
        const options = { time: 0.4, amount: -3 };
        const initial = Object.entries(options).map(([symbol, value]) => [0, symbol, value]);
        const heard = stereo.map((p) => { const q = new Float32Array(frames); q.set(p.subarray(0, switchFrame)); return q; });
        const tails = t.nativeRender(rate, heard, initial);
        const [fresh] = t.nativeRender(rate, mono, initial);
        const expected = tails.map((p) => p.map((v, i) => (i < switchFrame ? v : Math.fround(v + fresh[i - switchFrame]))));
        assert.ok(tails[0].subarray(switchFrame, switchFrame + 4096).some((v) => Math.abs(v) > 1e-3), 'a tail at the change');
        const { planes: got } = await render(rate, stereo, options, [], { frames, cut: { at, how: 'replace', planes: mono.map(base64) } }, { kind });
        const rest = Math.min(...got.map((p, c) => t.firstDifference(p, expected[c])).map((d) => (d < 0 ? frames : d)));
        assert.ok(rest > switchFrame + 4096, `summed from frame ${switchFrame} to ${rest}`);
        for (let c = 0; c < 2; ++c) {
            const d = t.firstDifference(got[c].subarray(rest), fresh.subarray(rest - switchFrame));
            assert.equal(d, -1, `channel ${c} after frame ${rest}, the mono network alone: ${t.describe(d, got[c].subarray(rest), fresh.subarray(rest - switchFrame))}`);
            assert.equal(tails[c].subarray(rest).findIndex((v) => Math.abs(v) >= 2 ** -24), -1, `channel ${c}: the stereo tail audible after frame ${rest}`);
        }
    });

    // Kept alive, a node whose tail has died rests (silent, not ended), and
    // a source connected later meets a network from silence.
    test(`${kind}: a node kept alive rests after its tail and sounds again for a later source`, { skip: noSuspend(kind) }, async () => {
        const at = 550, later = at * 128;  // quanta, frames
        const first = t.material(2, rate / 4), second = t.material(2, frames - later, 3000);
        const options = { time: 0.1, amount: 0 };
        const initial = Object.entries(options).map(([symbol, value]) => [0, symbol, value]);
        const heard = first.map((p) => { const q = new Float32Array(later); q.set(p); return q; });
        const [tail, fresh] = [t.nativeRender(rate, heard, initial), t.nativeRender(rate, second, initial)];
        const { planes: got } = await render(rate, first, { ...options, keepAlive: true }, [],
                                             { frames, cut: { at, how: 'replace', planes: second.map(base64) } }, { kind });
        const rest = silentFrom(got.map((p) => p.subarray(0, later)));
        assert.ok(rest < later, 'resting before the second source');
        for (let c = 0; c < 2; ++c) {
            const d = t.firstDifference(got[c].subarray(0, rest), tail[c].subarray(0, rest));
            assert.equal(d, -1, `channel ${c}, the first source: ${t.describe(d, got[c], tail[c])}`);
            assert.equal(tail[c].subarray(rest).findIndex((v) => Math.abs(v) >= 2 ** -24), -1, `channel ${c}: the tail cut at ${rest}`);
            const e = t.firstDifference(got[c].subarray(later), fresh[c]);
            assert.equal(e, -1, `channel ${c}, the second source: ${t.describe(e, got[c].subarray(later), fresh[c])}`);
        }
    });

    test(`${kind}: failures reject with their cause, a later call recovers, and a processor error is an error event`, async () => {
        const fallbackUrl = `${server.origin}/fallback/quillox-reverb.wasm`, flakyUrl = `${server.origin}/flaky/${kind}/quillox-reverb.wasm`;
        await onPage(testPage, async (page) => {
            const refusal = (context, options) => page.evaluate((a, b) => window.refusal(a, b), context, options);
            const html = await refusal('offline', { moduleUrl: fallbackUrl });
            for (const part of [fallbackUrl, 'not a WebAssembly module', 'text/html', '<!doctype html>']) assert.ok(html?.includes(part), `${html}: ${part}`);
            assert.match(String(await refusal('offline', { moduleUrl: flakyUrl })), /quillox-reverb\.wasm: 503/);
            assert.equal(await refusal('offline', { moduleUrl: flakyUrl }), null, 'the next call fetches again');
            assert.equal(flakyRequests[kind], 2);
            for (const context of ['none', 'empty']) assert.match(await refusal(context), /BaseAudioContext/, context);
            assert.match(String(await page.evaluate(() => window.processorError())), /^quillox-reverb: the processor failed: no instances here$/);
        }, /status of 503/, kind);
        // What was fetched computes the same bits.
        const input = t.material(2, rate / 2);
        const options = { time: 0.2, amount: -6 };
        assertSame(await renderInBrowser(rate, input, { ...options, moduleUrl: flakyUrl }, [], undefined, { kind }),
                   t.nativeRender(rate, input, Object.entries(options).map(([symbol, value]) => [0, symbol, value])));
    });
}

// A float WAV, and the planes of one: just enough of the format for these files.
function writeFloatWav(path, rate, planes) {
    const frames = planes[0].length, channels = planes.length;
    const data = Buffer.alloc(frames * channels * 4);
    for (let i = 0; i < frames; ++i) for (let c = 0; c < channels; ++c) data.writeFloatLE(planes[c][i], 4 * (i * channels + c));
    const head = Buffer.alloc(44);
    head.write('RIFF', 0); head.writeUInt32LE(36 + data.length, 4); head.write('WAVEfmt ', 8);
    head.writeUInt32LE(16, 16); head.writeUInt16LE(3, 20); head.writeUInt16LE(channels, 22);
    head.writeUInt32LE(rate, 24); head.writeUInt32LE(rate * channels * 4, 28); head.writeUInt16LE(channels * 4, 32);
    head.writeUInt16LE(32, 34); head.write('data', 36); head.writeUInt32LE(data.length, 40);
    writeFileSync(path, Buffer.concat([head, data]));
}
function readWav(bytes) {
    assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
    let format = null;
    for (let at = 12; at + 8 <= bytes.length;) {
        const id = bytes.toString('latin1', at, at + 4), size = bytes.readUInt32LE(at + 4);
        if (id === 'fmt ') {
            format = { tag: bytes.readUInt16LE(at + 8), channels: bytes.readUInt16LE(at + 10),
                       rate: bytes.readUInt32LE(at + 12), bits: bytes.readUInt16LE(at + 22) };
            if (format.tag === 0xFFFE) format.tag = bytes.readUInt16LE(at + 32);
        }
        if (id === 'data') {
            const width = format.bits / 8, frames = Math.floor(size / (width * format.channels));
            const planes = Array.from({ length: format.channels }, () => new Float32Array(frames));
            for (let i = 0; i < frames; ++i) {
                for (let c = 0; c < format.channels; ++c) {
                    const p = at + 8 + width * (i * format.channels + c);
                    planes[c][i] = format.tag === 3 ? bytes.readFloatLE(p) : bytes.readInt16LE(p) / 32768;
                }
            }
            return { ...format, planes };
        }
        at += 8 + size + (size & 1);
    }
    throw new Error('no data chunk');
}

for (const kind of kinds) {
    test(`${kind}: the worklet equals quillox --depth float --block 128 (no changes), served as it is and built by vite and esbuild (ESM, IIFE)`, async () => {
        const rate = 44100, input = t.material(2, 3 * rate);
        const s = t.scratch();
        try {
            writeFloatWav(s.path('in.wav'), rate, input);
            execFileSync(join(t.bin, 'quillox'), ['-q', '--depth', 'float', '--block', '128', '--no-tail', '--time', '0.1s',
                                                  '--amount', '-6dB', s.path('in.wav'), s.path('out.wav')]);
            const host = readWav(readFileSync(s.path('out.wav')));
            assert.equal(host.tag, 3);
            assert.ok(t.tailDiesThroughTinyValues(host.planes[0]), 'the material reaches the tiny values');
            for (const path of pages) {
                await test(path, async () => assertSame(await renderInBrowser(rate, input, { time: 0.1, amount: -6 }, [], input[0].length, { path, kind }), host.planes));
            }
        } finally {
            s.remove();
        }
    });
}

// The demo page's download: its name and the WAV read back.
async function download(page) {
    await page.waitForSelector('#download[href^="blob:"]', { timeout: 120000 });
    const wav = await page.$eval('#download', async (a) => {
        const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { name: a.download, bytes: btoa(text) };
    });
    assert.match(wav.name, /\.wav$/);
    return readWav(Buffer.from(wav.bytes, 'base64'));
}
const shown = (page) => page.$eval('#download', (a) => a.getClientRects().length > 0);
const text = (page, id) => page.$eval(`#${id}`, (e) => e.textContent);

test('the demo page loads without errors, renders its demo signal and offers the WAV until a control moves', async () => {
    const page = await open('/demo/');
    try {
        await page.waitForSelector('#presets option');
        const presets = JSON.parse(readFileSync(join(t.demoDir, 'presets.json'), 'utf8'));
        assert.deepEqual(await page.$$eval('#presets option[value]:not([value=""])', (o) => o.map((e) => e.textContent)), presets.map((p) => p.label));
        for (const symbol of ['amount', 'time', 'lowpass', 'gain', 'quality', 'dry']) {
            assert.ok(await page.$eval(`#${symbol}`, (e) => e.parentElement.title.length > 0), `${symbol}: what it does`);
        }
        assert.deepEqual(await page.$$eval('#controls output', (o) => o.filter((e) => e.getClientRects().length > 0).length), 5, 'quality shown once, by its menu');
        const room = presets.findIndex((p) => p.label === 'Small room');
        await page.select('#presets', String(room));
        assert.equal(Number(await page.$eval('#time', (e) => e.value)), presets[room].values.time);
        await page.select('#format', 'pcm16');
        assert.equal(await shown(page), false, 'no download before a render');
        await page.click('#render');
        const rendered = await download(page);
        assert.equal(await shown(page), true, 'the download offered');
        assert.deepEqual([rendered.tag, rendered.bits, rendered.channels], [1, 16, 2]);
        const frames = rendered.planes[0].length;
        assert.ok(frames >= 4 * rendered.rate, 'the four seconds of the demo signal at least');
        assert.ok(frames === 4 * rendered.rate || rendered.planes.some((p) => p[frames - 1] !== 0), 'ends on its last sample that is not zero');
        assert.match(await text(page, 'render-status'), /Peak -?\d+\.\d dBFS; (no sample clipped|[\d,]+ samples clipped)/);
        // A control moved: the download and the preset's name go.
        await page.$eval('#amount', (e) => { e.value = '-10'; e.dispatchEvent(new Event('input')); });
        assert.equal(await shown(page), false, 'the old download withdrawn');
        assert.equal(await page.$eval('#presets', (e) => e.selectedOptions[0].textContent), 'Small room (changed)');
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
    }
});

test('the demo renders a 44.1 kHz file at its own rate, as the native instance, to where it falls silent; a file it cannot read disables Play and Render', async () => {
    const rate = 44100, input = t.material(2, 2 * rate);  // the last second silence
    const s = t.scratch();
    const page = await open('/demo/');
    try {
        writeFloatWav(s.path('in.wav'), rate, input);
        writeFileSync(s.path('broken.wav'), 'RIFF, but not a WAV file at all');
        await page.waitForSelector('#presets option');
        await page.$eval('#time', (e) => { e.value = '0.3'; e.dispatchEvent(new Event('input')); });
        await (await page.$('#file')).uploadFile(s.path('in.wav'));
        await page.waitForFunction(() => document.getElementById('source-name').textContent.includes('in.wav:'));
        assert.match(await text(page, 'source-name'), /44100 Hz/);
        await page.click('#render');
        const rendered = await download(page);
        assert.deepEqual([rendered.tag, rendered.rate], [3, rate]);
        const frames = rendered.planes[0].length;
        const padded = input.map((p) => { const q = new Float32Array(frames + 2 * rate); q.set(p); return q; });
        const expected = t.nativeRender(rate, padded, [[0, 'time', 0.3]]);
        assertSame(rendered.planes, expected.map((p) => p.subarray(0, frames)));
        // The sound's length at least, else to the last sample a 24-bit file keeps.
        const audible = Math.max(...expected.map((p) => p.findLastIndex((v) => Math.abs(v) >= 2 ** -24) + 1));
        assert.equal(frames, Math.max(input[0].length, audible));
        await (await page.$('#file')).uploadFile(s.path('broken.wav'));
        await page.waitForFunction(() => document.getElementById('source-name').textContent.includes('cannot be read'));
        assert.deepEqual(await page.$$eval('#play, #render', (b) => b.map((e) => e.disabled)), [true, true]);
        assert.deepEqual(page.errors.filter((e) => !/EncodingError|decode/i.test(e)), []);
    } finally {
        await page.close();
        s.remove();
    }
});

// The demo's live graph on a device at `rate`: its gain nodes collected in
// the order made, however made (the reverb's wet path, then the bypass), and
// resume() answered as `resume` says: 'reject', 'suspended' (resolves, the
// context stays suspended), else the browser's own.
function livePrelude({ rate, resume }) {
    const Context = window.AudioContext;
    window.AudioContext = class extends Context {
        constructor(options) {
            super({ ...options, sampleRate: rate });
            if (resume === 'reject') this.resume = () => Promise.reject(new Error('no output device'));
            if (resume === 'suspended') {
                this.resume = async () => {};
                Object.defineProperty(this, 'state', { get: () => 'suspended' });
            }
        }
    };
    const Gain = window.GainNode;
    window.gains = [];
    window.GainNode = class extends Gain {
        constructor(...args) {
            super(...args);
            window.gains.push(this);
        }
    };
    const createGain = BaseAudioContext.prototype.createGain;
    BaseAudioContext.prototype.createGain = function () {
        const node = createGain.call(this);
        window.gains.push(node);
        return node;
    };
}
const slide = (page, id, value) => page.$eval(`#${id}`, (e, v) => { e.value = v; e.dispatchEvent(new Event('input')); }, String(value));
const uploaded = async (page, path, name) => {
    await (await page.$('#file')).uploadFile(path);
    await page.waitForFunction((n) => document.getElementById('source-name').textContent.startsWith(`${n}:`), {}, name);
    return text(page, 'source-name');
};

test('the demo\'s bypass is the dry sound at the output gain, as the reverb\'s dry path is; playback at another rate says it resamples', async () => {
    // The engine's dry path: the render with the dry sound less the one without.
    const input = t.material(1, 4096), gain = 50;
    const [withDry] = t.nativeRender(44100, input, [[0, 'gain', gain], [0, 'dry', 100]]);
    const [without] = t.nativeRender(44100, input, [[0, 'gain', gain], [0, 'dry', 0]]);
    const off = withDry.findIndex((v, i) => Math.abs(v - without[i] - input[0][i] * gain / 100) > 2 ** -23 * (Math.abs(v) + Math.abs(without[i])) + 2 ** -149);
    assert.equal(off, -1, `the dry path at frame ${off}`);

    const s = t.scratch();
    const page = await open('/demo/', 'chromium', livePrelude, { rate: 48000 });
    try {
        writeFloatWav(s.path('at44100.wav'), 44100, t.material(2, 4 * 44100));  // playing throughout: a node with no input rests
        writeFloatWav(s.path('at48000.wav'), 48000, t.material(2, 24000));
        await page.waitForSelector('#presets option');
        await slide(page, 'gain', gain);
        await page.click('#bypass');
        await uploaded(page, s.path('at44100.wav'), 'at44100.wav');
        await page.click('#play');
        await page.waitForFunction(() => document.getElementById('play').textContent === 'Stop', { timeout: 10000 });
        assert.match(await text(page, 'source-name'), /44100 Hz\. Played resampled to 48000 Hz, the device's rate; the download keeps 44100 Hz\.$/);
        // [wet, bypass] once the ramps have settled (time constant 10 ms).
        const levels = () => page.evaluate(async () => {
            await new Promise((resolve) => setTimeout(resolve, 300));
            return window.gains.map((g) => g.gain.value);
        });
        const near = (got, want, what) => assert.ok(got.length === want.length && got.every((g, i) => Math.abs(g - want[i]) < 1e-6),
                                                    `${what}: [${got}], not [${want}]`);
        near(await levels(), [0, gain / 100], 'bypassed');
        await slide(page, 'gain', 25);
        near(await levels(), [0, 0.25], 'bypassed, the gain moved');
        await page.click('#bypass');
        near(await levels(), [1, 0], 'through the reverb');
        // A file at the device's rate plays as it is.
        assert.match(await uploaded(page, s.path('at48000.wav'), 'at48000.wav'), /48000 Hz\.$/);
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        s.remove();
    }
});

test('the demo says when audio cannot start', async (ctx) => {
    for (const c of [{ resume: 'reject', shown: /^Cannot play: no output device$/ },
                     { resume: 'suspended', shown: /^Audio cannot start: the browser keeps this page's audio suspended/ }]) {
        await ctx.test(`resume() ${c.resume === 'reject' ? 'rejects' : 'leaves the context suspended'}`, async () => {
            const page = await open('/demo/', 'chromium', livePrelude, { rate: 48000, resume: c.resume });
            try {
                await page.waitForSelector('#presets option');
                const before = await text(page, 'source-name');
                await page.click('#play');
                await page.waitForFunction((b) => document.getElementById('source-name').textContent !== b, { timeout: 10000 }, before);
                assert.match(await text(page, 'source-name'), c.shown, c.resume);
                assert.equal(await text(page, 'play'), 'Play', 'nothing playing');
            } finally {
                await page.close();
            }
        });
    }
});

// Files at 44.1 kHz as the tools write them, the MP3's ID3 tag holding
// bytes that look like the start of a frame (FF E0 41: MPEG 2.5 at 11025 Hz)
// before the first real one: the demo reads the rate from the header, else
// it would decode at 48 kHz.
test('the demo decodes FLAC, Ogg Vorbis and MP3 at the rate their headers give', async (ctx) => {
    const encoders = spawnSync('ffmpeg', ['-hide_banner', '-encoders'], { encoding: 'utf8' });
    const lame = encoders.error === undefined && /libmp3lame/.test(encoders.stdout);
    const noSox = spawnSync('sox', ['--version']).error !== undefined && 'sox is not installed';
    const sox = (name) => ['sox', ['-n', '-r', '44100', '-c', '2', name, 'synth', '0.5', 'sine', '440']];
    const rows = [
        { name: 'in.flac', make: sox('in.flac'), missing: noSox },
        { name: 'in.ogg', make: sox('in.ogg'), missing: noSox },
        { name: 'in.mp3', make: ['ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=0.5',
                                            '-ac', '2', '-c:a', 'libmp3lame', '-id3v2_version', '3', '-metadata', 'title=\uE0FFA', 'in.mp3']],
          missing: !lame && 'ffmpeg with the libmp3lame encoder is not installed' },
    ];
    const s = t.scratch();
    const page = await open('/demo/');
    try {
        await page.waitForSelector('#presets option');
        for (const row of rows) {
            await ctx.test(row.name, { skip: row.missing }, async () => {
                execFileSync(row.make[0], row.make[1], { cwd: s.dir, stdio: 'pipe' });
                assert.match(await uploaded(page, s.path(row.name), row.name), /, 44100 Hz\.$/);
            });
        }
        assert.deepEqual(page.errors, []);
    } finally {
        await page.close();
        s.remove();
    }
});
