// The package's module in Node: its control table is the Linux plug-ins',
// values map to the plug-ins' slider steps, the module computes the native
// instance's bits, and createReverb registers once per context and passes
// its options as the parameters' initial values.
import assert from 'node:assert/strict';
import { Buffer, resolveObjectURL } from 'node:buffer';
import { execFileSync, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import * as t from './common.mjs';

const { controls, createReverb } = await import(pathToFileURL(join(t.packageDir, 'index.js')));
const symbols = controls.map((c) => c.symbol);

// The plug-ins' description, as the native build writes it into its LV2
// bundle.
const ttlPath = join(t.bin, '..', 'lib', 'lv2', 'quillox.lv2', 'quillox.ttl');

// The control ports of one plug-in in that description.
function ttlControls(plugin) {
    assert.ok(existsSync(ttlPath), `${ttlPath}: not built (the native build writes it)`);
    const ttl = readFileSync(ttlPath, 'utf8');
    const body = ttl.slice(ttl.indexOf(`<urn:quillox:${plugin}>\n`));
    const ports = body.slice(0, body.indexOf(' .\n')).split(/\]\s*,/).filter((p) => p.includes('lv2:ControlPort'));
    const field = (p, name) => /"?([^"\s;]+)"?\s*;?\s*$/.exec(new RegExp(`lv2:${name}\\s+([^;\\n]+)`).exec(p)[1])[1];
    return ports.map((p) => ({
        symbol: field(p, 'symbol'), minimum: Number(field(p, 'minimum')), maximum: Number(field(p, 'maximum')),
        default: Number(field(p, 'default')),
    }));
}

test('the controls are the Linux plug-ins\' ports: symbols, units, ranges and defaults', () => {
    const table = controls.map(({ symbol, minimum, maximum, default: d }) => ({ symbol, minimum, maximum, default: d }));
    for (const plugin of ['reverb-stereo', 'reverb-mono']) assert.deepEqual(table, ttlControls(plugin), plugin);
    assert.deepEqual(controls.map((c) => c.unit), ['dB', 's', '%', '%', '', '%']);
});

test('values are heard as the plug-ins\' slider steps: nearest, halves away from zero, clamped, NaN the default', () => {
    const x = t.loadModule();
    const cases = [
        ['amount', -30, 8192], ['amount', -60, 0], ['amount', 0, 16384], ['amount', -75, 0], ['amount', 3, 16384],
        ['amount', -59.9908447265625, 3],  // 2.5 steps
        ['time', 0.01, 0], ['time', 8.46875, 6767], ['time', 20.49, 16384], ['time', 0.8, 632],
        ['lowpass', 50, 8192], ['lowpass', 30.517578125, 5000], ['gain', 81.158447265625, 13297], ['gain', 100, 16384],
        ['quality', 0, 0], ['quality', 1.4, 1], ['quality', 1.5, 2], ['quality', 7, 2],
        ['amount', NaN, 8192], ['time', NaN, 6767],
    ];
    for (const [symbol, value, step] of cases) {
        assert.equal(x.qx_slider_step(symbols.indexOf(symbol), value), step, `${symbol} ${value}`);
    }
    assert.equal(x.qx_slider_step(symbols.indexOf('dry'), 50), -1, 'dry is a level, not a slider');
});

test('the module in Node equals the native instance, stereo and mono, with changes between quanta', () => {
    const x = t.loadModule();
    for (const [rate, channels, changes] of [
        [44100, 2, [[0, 'time', 0.1], [0, 'amount', -6], [50, 'lowpass', 60], [51, 'quality', 0], [400, 'dry', 30]]],
        [32000, 1, [[0, 'time', 0.05], [0, 'gain', 100], [20, 'amount', 0], [300, 'time', 0.2]]],
    ]) {
        const input = t.material(channels, 2 * rate + 5);
        const expected = t.nativeRender(rate, input, changes);
        assert.ok(t.tailDiesThroughTinyValues(expected[0]), 'the material reaches the tiny values');
        const got = t.wasmRender(x, rate, input, changes, symbols);
        for (let c = 0; c < channels; ++c) {
            const d = t.firstDifference(got[c], expected[c]);
            assert.equal(d, -1, `${rate} Hz, channel ${c}: ${t.describe(d, got[c], expected[c])}`);
        }
    }
});

// Where x86 flushes and WebAssembly would not: a sample whose half lies
// between the largest subnormal and the smallest normal single (flushed
// there, rounded up to the normal here), subnormal inputs (read as zero of
// their sign), and tiny normal ones for the combs to carry on.
function edgeOfTheNormalRange(channels) {
    return Array.from({ length: channels }, (_, c) => {
        const plane = new Float32Array(3000);
        for (let i = 0; i < 64; i += 8) {
            plane[i] = (c === 0 ? 1 : -1) * (2 ** -125 - 2 ** -149);
            plane[i + 1] = 3 * 2 ** -126;
            plane[i + 2] = 2 ** -126 - 2 ** -149;  // the largest subnormal
            plane[i + 3] = 1e-33 * (1 + i);
            plane[i + 4] = -(2 ** -127);
        }
        return plane;
    });
}

test('the module flushes where the native engine does: at the edge of the normal range', () => {
    const x = t.loadModule();
    for (const channels of [1, 2]) {
        for (const changes of [[[0, 'dry', 50], [0, 'gain', 100], [0, 'amount', 0], [0, 'lowpass', 0]],
                               [[0, 'gain', 100], [0, 'amount', 0], [0, 'time', 20.49]]]) {
            const input = edgeOfTheNormalRange(channels);
            const expected = t.nativeRender(44100, input, changes);
            const got = t.wasmRender(x, 44100, input, changes, symbols);
            for (let c = 0; c < channels; ++c) {
                const d = t.firstDifference(got[c], expected[c]);
                assert.equal(d, -1, `${channels} channels, ${JSON.stringify(changes)}: ${t.describe(d, got[c], expected[c])}`);
            }
        }
    }
});

// One bad sample must not leave the reverb dead: NaN is heard as silence,
// an infinity as full scale of its sign, a finite sample beyond ±1000 as
// that bound and a subnormal one as zero, as the native engine hears them.
test('a bad input sample is heard as the input rule makes it, as the native engine hears it', () => {
    const x = t.loadModule();
    const cases = [[NaN, 0], [Infinity, 1], [-Infinity, -1], [1e35, 1000], [-1e33, -1000], [2 ** -140, 0]];
    for (const channels of [1, 2]) {
        for (const [value, heardAs] of cases) {
            const withAt = (v) => {
                const input = t.material(channels, 20000);
                input[channels - 1][5000] = v;
                return input;
            };
            const got = t.wasmRender(x, 48000, withAt(value), [], symbols);
            const expected = t.wasmRender(x, 48000, withAt(heardAs), [], symbols);
            const native = t.nativeRender(48000, withAt(value));
            for (let c = 0; c < channels; ++c) {
                const label = `${channels} channels, ${value}, channel ${c}`;
                assert.ok(got[c].every(Number.isFinite), label);
                const d = t.firstDifference(got[c], expected[c]);
                assert.equal(d, -1, `${label}: ${t.describe(d, got[c], expected[c])}`);
                const n = t.firstDifference(got[c], native[c]);
                assert.equal(n, -1, `${label}, against the native engine: ${t.describe(n, got[c], native[c])}`);
            }
        }
    }
});

test('a call runs 1..128 frames and nothing else', () => {
    const x = t.loadModule();
    const handle = x.qx_create(48000, 2);
    assert.notEqual(handle, 0);
    const out = new Float32Array(x.memory.buffer, x.qx_output(handle, 0), 128);
    out.fill(7);
    for (const frames of [0, -1, 129]) assert.equal(x.qx_process(handle, frames), 0, `${frames} frames`);
    assert.equal(out[0], 7, 'a refused call writes nothing');
    assert.equal(x.qx_process(handle, 128), 1);
    x.qx_free(handle);
});

// A context and node that record what createReverb asks of them: each
// registered script's text, each fetched URL.
function fakeAudio() {
    const fetched = [];
    globalThis.fetch = async (url) => {
        fetched.push(String(url));
        const bytes = readFileSync(fileURLToPath(url));
        return { ok: true, headers: new Map(), arrayBuffer: async () => bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length) };
    };
    globalThis.AudioWorkletNode = class extends EventTarget {
        constructor(context, name, options) {
            super();
            Object.assign(this, { context, name, options, port: { postMessage() {}, close() {} } });
        }
    };
    const context = () => {
        const c = { added: [] };
        c.audioWorklet = { addModule: async (url) => { c.added.push(await resolveObjectURL(url).text()); } };
        return c;
    };
    return { fetched, context };
}

test('createReverb registers its script once per context, with the inlined module unless given a URL, and the options as initial values', async () => {
    const audio = fakeAudio();
    const first = audio.context(), second = audio.context();
    const a = await createReverb(first, { amount: -12, quality: 1, time: 99 });
    const b = await createReverb(first);
    const wasmPath = join(t.packageDir, 'quillox-reverb.wasm');
    await createReverb(second, { dry: 0, moduleUrl: pathToFileURL(wasmPath) });
    await createReverb(second, { moduleUrl: pathToFileURL(wasmPath).href });
    const { processorSource } = await import(pathToFileURL(join(t.packageDir, 'processor.js')));
    assert.deepEqual([first.added, second.added], [[processorSource], [processorSource]]);
    assert.deepEqual(audio.fetched, [pathToFileURL(wasmPath).href], 'nothing fetched for the inlined module; a URL once');
    assert.deepEqual(Buffer.from(a.options.processorOptions.bytes), readFileSync(wasmPath), 'the inlined module is the built one');
    assert.equal(a.name, 'quillox-reverb');
    assert.deepEqual(a.options.parameterData, { amount: -12, quality: 1, time: 20.49 }, 'out of range clamped');
    assert.deepEqual(b.options.parameterData, {});
    assert.deepEqual(a.options.outputChannelCount, [2]);
    assert.equal(a.options.channelCountMode, 'clamped-max', 'a mono source stays one channel');
    for (const bad of [{ amuont: -3 }, { time: Number.NaN }, { gain: '50' }, null]) {
        await assert.rejects(createReverb(first, bad), TypeError, JSON.stringify(bad));
    }
    for (const context of [undefined, {}, null, 'context']) {
        await assert.rejects(createReverb(context), { name: 'TypeError', message: /BaseAudioContext/ }, String(context));
    }
    await assert.rejects(createReverb({}, {}), /BaseAudioContext/);
});

test('the types hold a page to the controls\' names and levels under tsc --strict', () => {
    const s = t.scratch();
    try {
        const types = fileURLToPath(new URL('./types/', import.meta.url));
        for (const name of ['example.ts', 'tsconfig.json']) copyFileSync(join(types, name), s.path(name));
        mkdirSync(s.path('node_modules'));
        symlinkSync(t.packageDir, s.path(join('node_modules', 'quillox-reverb')));
        const tsc = fileURLToPath(new URL('../node_modules/.bin/tsc', import.meta.url));
        const run = spawnSync(tsc, ['-p', s.dir], { encoding: 'utf8' });
        assert.equal(run.status, 0, run.stdout + run.stderr);
    } finally {
        s.remove();
    }
});

test('the tarball carries the licence, the module, the types and the README, and nothing it does not name', () => {
    const tarball = readdirSync(t.webBuild).find((name) => /^quillox-reverb-.*\.tgz$/.test(name));
    const s = t.scratch();
    try {
        execFileSync('tar', ['-xzf', join(t.webBuild, tarball), '-C', s.dir]);
        const unpacked = join(s.dir, 'package');
        const manifest = JSON.parse(readFileSync(join(unpacked, 'package.json'), 'utf8'));
        assert.deepEqual(readdirSync(unpacked).sort(), [...manifest.files, 'package.json'].sort());
        assert.equal(readFileSync(join(unpacked, 'LICENSE'), 'utf8'), readFileSync(join(t.source, 'LICENSE'), 'utf8'));
        assert.equal(manifest.license, 'ISC');
        assert.ok(manifest.keywords.includes('audioworklet'), 'found by what web developers search for');
    } finally {
        s.remove();
    }
});

// The browser build's own setup: its Debian packages listed as it would
// install them, the tools an install calls being stubs that note a call.
test('scripts/setup.sh --web names exactly the browser build\'s packages, and --print installs nothing', () => {
    const s = t.scratch();
    try {
        mkdirSync(s.path('bin'));
        for (const tool of ['apt-get', 'sudo', 'dpkg', 'dpkg-query', 'npm']) {
            writeFileSync(s.path(`bin/${tool}`), `#!/bin/sh\necho ${tool} >> '${s.path('called')}'\nexit 1\n`, { mode: 0o755 });
        }
        const list = (args, path) => execFileSync('/bin/bash', [join(t.source, 'scripts', 'setup.sh'), ...args],
                                                  { env: { PATH: path }, encoding: 'utf8' }).trim().split('\n');
        const web = list(['--web', '--print'], s.path('bin'));
        // The native build configures with these (its ctest runs the web
        // tests); Emscripten builds the module; the browsers run its tests.
        const native = ['build-essential', 'cmake', 'ninja-build', 'pkg-config', 'libsndfile1-dev', 'libcli11-dev',
                        'googletest', 'libgtest-dev', 'libbenchmark-dev', 'lv2-dev', 'ladspa-sdk', 'sordi'];
        assert.deepEqual([...web].sort(), [...native, 'emscripten', 'chromium', 'firefox-esr'].sort());
        assert.deepEqual(list(['--web', '--print'], s.path('no-npm')).sort(), [...web, 'nodejs', 'npm'].sort(),
                         'Node and npm from Debian where there is no npm');
        const all = list(['--print'], s.path('bin'));
        assert.deepEqual(web.filter((p) => !all.includes(p)), [], 'each one in the whole setup too');
        assert.equal(existsSync(s.path('called')), false, 'an install tool called');
    } finally {
        s.remove();
    }
});
