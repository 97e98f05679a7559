// Nanoseconds per stereo frame of the WebAssembly engine in Node and on
// Chromium's worklet thread, against the native engine's baseline and
// fastest kernel forms, in one run, with the ratios. After the native and
// wasm builds: node web/bench/bench.mjs [SECONDS]
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { cpus } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';

const here = fileURLToPath(new URL('.', import.meta.url));
const source = join(here, '..', '..');
process.env.QUILLOX_WEB_BUILD ??= join(source, 'build', 'wasm', 'web');
const seconds = Number(process.argv[2] ?? 60);
const frames = seconds * 48000, quanta = Math.round(frames / 128);

// Each figure the best of a few rounds, each round measuring every kind
// once in turn, so that other work on the machine weighs on all alike.
const Rounds = 5;
const wasmPath = join(process.env.QUILLOX_WEB_BUILD, 'quillox-reverb', 'quillox-reverb.wasm');
const x = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(wasmPath)), {}).exports;
x._initialize();
const { nanosecondsPerFrame } = await import('./page/engine-loop.js');
const { startBrowser, startServer } = await import('../tests/browser.mjs');
const server = await startServer([['/bench/', join(here, 'page')]]);
const browser = await startBrowser();
let baseline = Infinity, fastest = Infinity, node = Infinity, worklet = Infinity, wholeNode = Infinity, fastestForm;
try {
    const page = await browser.newPage();
    await page.goto(`${server.origin}/bench/bench.html`);
    await page.waitForFunction('window.ready === true');
    for (let round = 0; round < Rounds; ++round) {
        const text = execFileSync(join(source, 'build', 'native', 'bin', 'quillox_web_bench'), [String(frames)], { encoding: 'utf8' });
        baseline = Math.min(baseline, Number(/^baseline ([\d.]+)/m.exec(text)[1]));
        const [, form, ns] = /^fastest (\w+) ([\d.]+)/m.exec(text);
        fastestForm = form;
        fastest = Math.min(fastest, Number(ns));
        node = Math.min(node, nanosecondsPerFrame(x, () => performance.now(), quanta));
        worklet = Math.min(worklet, await page.evaluate((q) => window.engineInWorklet(q), quanta));
        wholeNode = Math.min(wholeNode, await page.evaluate((s) => window.nodeInRender(s), Math.min(seconds, 60)));
    }
} finally {
    await browser.close();
    server.close();
}

const row = (name, ns) => console.log(`${name.padEnd(44)} ${ns.toFixed(2).padStart(8)} ns/frame  ` +
    `${(ns / baseline).toFixed(2)}x baseline  ${(ns / fastest).toFixed(2)}x ${fastestForm}`);
console.log(`${cpus()[0].model} (${cpus().length} threads), ${seconds} s of stereo at 48000 Hz in 128-frame calls, ` +
    `float path, best of ${Rounds} rounds`);
row('native, baseline form', baseline);
row(`native, fastest form (${fastestForm})`, fastest);
row(`WebAssembly in Node ${process.version}`, node);
row('WebAssembly on Chromium\'s worklet thread', worklet);
row('the node in a Chromium offline render', wholeNode);
