// A static server for the built package, the demo and the test page, and
// the system's Chromium, headless, driven by puppeteer-core.
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { webBuild } from './common.mjs';

const types = {
    '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
    '.json': 'application/json', '.wasm': 'application/wasm', '.svg': 'image/svg+xml',
};
const pageDir = fileURLToPath(new URL('./page/', import.meta.url));

// / is the wasm build's web folder (quillox-reverb/, demo/); /tests/ the
// test pages; `more` adds [prefix, folder] pairs.
export function startServer(more = []) {
    const roots = [...more, ['/tests/', pageDir], ['/', webBuild]];
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        const [prefix, root] = roots.find(([p]) => path.startsWith(p));
        let file = normalize(join(root, path.slice(prefix.length)));
        if (existsSync(file) && statSync(file).isDirectory()) file = join(file, 'index.html');
        if (!file.startsWith(normalize(root)) || !existsSync(file)) {
            response.writeHead(404).end();
            return;
        }
        response.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
        response.end(readFileSync(file));
    });
    return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
        server.origin = `http://127.0.0.1:${server.address().port}`;
        resolve(server);
    }));
}

export function chromiumPath() {
    if (process.env.QUILLOX_CHROMIUM) return process.env.QUILLOX_CHROMIUM;
    for (const dir of (process.env.PATH ?? '').split(':')) {
        for (const name of ['chromium', 'chromium-browser']) if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
    return null;
}

export async function startBrowser() {
    const { default: puppeteer } = await import('puppeteer-core');
    const profile = mkdtempSync(join(tmpdir(), 'quillox-chromium-'));
    const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                  '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                  '--autoplay-policy=no-user-gesture-required'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');  // Chromium's sandbox refuses root
    let browser;
    try {
        browser = await puppeteer.launch({ executablePath: chromiumPath(), headless: true, args, timeout: 60000 });
    } catch (e) {
        rmSync(profile, { recursive: true, force: true });
        throw new Error(`Chromium (${chromiumPath()}) did not start: ${e.message}`);
    }
    const close = browser.close.bind(browser);
    browser.close = async () => {
        await close();
        rmSync(profile, { recursive: true, force: true });
    };
    return browser;
}
