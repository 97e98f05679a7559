// Runs one suite of the web tests (module or browser) under node's test
// runner. Skips (exit 77) with the reason only where a tool is not installed;
// a tool that is there but fails, or a missing build, fails the test.
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const suite = process.argv[2];
const here = fileURLToPath(new URL('.', import.meta.url));
const onPath = (name) => (process.env.PATH ?? '').split(':').some((dir) => dir && existsSync(join(dir, name)));
const skip = (reason) => { console.log(`SKIP: ${reason}`); process.exit(77); };
const fail = (reason) => { console.error(`FAIL: ${reason}`); process.exit(1); };

const wasm = join(process.env.QUILLOX_WEB_BUILD, 'quillox-reverb', 'quillox-reverb.wasm');
if (!existsSync(wasm)) {
    if (!onPath('emcc')) skip('Emscripten (emcc) is not installed; scripts/setup.sh installs it');
    fail(`${wasm} is not built: cmake --preset wasm && cmake --build --preset wasm`);
}
if (suite === 'module' && !existsSync(join(here, '..', 'node_modules', 'typescript'))) {
    fail('typescript is not installed: scripts/setup.sh runs npm ci in web/');
}
if (suite === 'browser') {
    const { chromiumPath } = await import('./browser.mjs');
    if (chromiumPath() === null) skip('Chromium is not installed; scripts/setup.sh installs it');
    if (!existsSync(join(here, '..', 'node_modules', 'puppeteer-core'))) {
        fail('puppeteer-core is not installed: scripts/setup.sh runs npm ci in web/');
    }
}
const run = spawnSync(process.execPath, ['--test', join(here, `${suite}.test.mjs`)], { stdio: 'inherit' });
process.exit(run.status ?? 1);
