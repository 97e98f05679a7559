// What the web tests share: where the builds are, the test material, the
// native reference renderer and the module run in Node as the worklet runs it.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const source = process.env.QUILLOX_SOURCE;
export const webBuild = process.env.QUILLOX_WEB_BUILD;
export const bin = process.env.QUILLOX_BIN;
export const packageDir = join(webBuild, 'quillox-reverb');
export const demoDir = join(webBuild, 'demo');

export function scratch() {
    const dir = mkdtempSync(join(tmpdir(), 'quillox-web-'));
    return { dir, path: (name) => join(dir, name), remove: () => rmSync(dir, { recursive: true, force: true }) };
}

// A burst of noise and a few clicks, then silence long enough for the tail
// to die through the range below the smallest normal single: planes of
// `frames` floats.
export function material(channels, frames, burstFrames = 4096) {
    let seed = 12345;
    const planes = [];
    for (let c = 0; c < channels; ++c) {
        const plane = new Float32Array(frames);
        for (let i = 0; i < burstFrames; ++i) {
            seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
            plane[i] = ((seed >>> 8) / (1 << 24) - 0.5) * (c === 0 ? 0.9 : 0.6);
        }
        plane[burstFrames + 100 * c] = 0.75;
        planes.push(plane);
    }
    return planes;
}

// The native rendering: `changes` are [quantum, symbol, value].
export function nativeRender(rate, planes, changes = []) {
    const s = scratch();
    try {
        const frames = planes[0].length;
        const all = new Float32Array(frames * planes.length);
        planes.forEach((p, c) => all.set(p, c * frames));
        writeFileSync(s.path('in.f32'), all);
        execFileSync(join(bin, 'quillox_web_reference'),
            [String(rate), String(planes.length), s.path('in.f32'), s.path('out.f32'),
             ...changes.map(([q, symbol, value]) => `${q}:${symbol}=${value}`)]);
        const bytes = readFileSync(s.path('out.f32'));
        const out = new Float32Array(bytes.buffer, bytes.byteOffset, bytes.length / 4);
        return planes.map((_, c) => out.slice(c * frames, (c + 1) * frames));
    } finally {
        s.remove();
    }
}

export function loadModule(path = join(packageDir, 'quillox-reverb.wasm')) {
    const instance = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(path)), {});
    instance.exports._initialize();
    return instance.exports;
}

// The module run directly, a quantum per call, as the worklet calls it.
export function wasmRender(x, rate, planes, changes = [], controlOrder) {
    const channels = planes.length;
    const handle = x.qx_create(rate, channels);
    const buffer = x.memory.buffer;
    const controls = new Float32Array(buffer, x.qx_controls(handle), controlOrder.length);
    const inputs = [0, 1].map((c) => new Float32Array(buffer, x.qx_input(handle, c), 128));
    const outputs = [0, 1].map((c) => new Float32Array(buffer, x.qx_output(handle, c), 128));
    const frames = planes[0].length;
    const out = planes.map(() => new Float32Array(frames));
    for (let done = 0, quantum = 0; done < frames; done += 128, ++quantum) {
        for (const [q, symbol, value] of changes) if (q === quantum) controls[controlOrder.indexOf(symbol)] = value;
        const n = Math.min(128, frames - done);
        for (let c = 0; c < channels; ++c) inputs[c].set(planes[c].subarray(done, done + n));
        if (x.qx_process(handle, n) !== 1) throw new Error('qx_process refused the quantum');
        for (let c = 0; c < channels; ++c) out[c].set(outputs[c].subarray(0, n), done);
    }
    x.qx_free(handle);
    return out;
}

// The first frame where two renderings' bits differ, or -1.
export function firstDifference(a, b) {
    const ua = new Uint32Array(a.buffer, a.byteOffset, a.length);
    const ub = new Uint32Array(b.buffer, b.byteOffset, b.length);
    if (ua.length !== ub.length) return Math.min(ua.length, ub.length);
    for (let i = 0; i < ua.length; ++i) if (ua[i] !== ub[i]) return i;
    return -1;
}

// Whether a rendering's tail fell through the subnormal range: it holds
// samples below 2^-100 that are not zero, and ends in exact zeros.
export function tailDiesThroughTinyValues(plane) {
    const tiny = plane.some((v) => v !== 0 && Math.abs(v) < 2 ** -100);
    return tiny && plane[plane.length - 1] === 0;
}

export function describe(difference, a, b) {
    const shown = (v) => (Object.is(v, -0) ? '-0' : String(v));
    return difference < 0 ? 'equal' : `frame ${difference}: ${shown(a[difference])} against ${shown(b[difference])}`;
}
