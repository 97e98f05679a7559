// A static server for the built package, the demo and the test page, and
// the system's Chromium, headless, driven by puppeteer-core.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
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
const tools = fileURLToPath(new URL('../node_modules/', import.meta.url));

// A blank application as a web developer starts one: the package installed
// from its tarball (offline: it depends on nothing), the test page's script
// as its entry, built by each bundler from web/'s lockfile. Returns the
// builds' folders by name, each with an index.html.
export function buildBlankApps(dir) {
    const tarball = readdirSync(webBuild).find((name) => /^quillox-reverb-.*\.tgz$/.test(name));
    if (tarball === undefined) throw new Error(`${webBuild}: no packed tarball`);
    copyFileSync(join(webBuild, tarball), join(dir, tarball));
    writeFileSync(join(dir, 'package.json'), JSON.stringify({ name: 'blank-app', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--loglevel=error', `./${tarball}`], { cwd: dir });
    copyFileSync(join(pageDir, 'render.js'), join(dir, 'main.js'));
    const page = (script) => `<!doctype html>\n<meta charset="utf-8">\n<link rel="icon" href="data:,">\n${script}\n`;
    writeFileSync(join(dir, 'index.html'), page('<script type="module" src="./main.js"></script>'));
    const run = (tool, ...args) => execFileSync(join(tools, '.bin', tool), args, { cwd: dir, stdio: 'pipe' });
    const builds = { vite: join(dir, 'dist', 'vite'), 'esbuild-esm': join(dir, 'dist', 'esbuild-esm'), 'esbuild-iife': join(dir, 'dist', 'esbuild-iife') };
    // Relative asset addresses, so that the build serves from any folder.
    run('vite', 'build', '--base', './', '--outDir', builds.vite, '--logLevel', 'error');
    for (const format of ['esm', 'iife']) {
        const out = builds[`esbuild-${format}`];
        mkdirSync(out, { recursive: true });
        run('esbuild', 'main.js', '--bundle', `--format=${format}`, `--outfile=${join(out, 'main.js')}`, '--log-level=error');
        writeFileSync(join(out, 'index.html'), page(`<script${format === 'esm' ? ' type="module"' : ''} src="main.js"></script>`));
    }
    return builds;
}

// / is the wasm build's web folder (quillox-reverb/, demo/); /tests/ the
// test pages; `more` adds [prefix, folder] pairs; `answers` maps a path to
// a function that answers it (given the response) in place of a file.
export function startServer(more = [], answers = {}) {
    const roots = [...more, ['/tests/', pageDir], ['/', webBuild]];
    const server = createServer((request, response) => {
        const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
        if (Object.hasOwn(answers, path)) {
            answers[path](response);
            return;
        }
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

// The browsers: a setting, else the first name found on PATH.
function onPath(setting, names) {
    if (process.env[setting]) return process.env[setting];
    for (const dir of (process.env.PATH ?? '').split(':')) {
        for (const name of names) if (dir && existsSync(join(dir, name))) return join(dir, name);
    }
    return null;
}
export const chromiumPath = () => onPath('QUILLOX_CHROMIUM', ['chromium', 'chromium-browser']);
export const firefoxPath = () => onPath('QUILLOX_FIREFOX', ['firefox-esr', 'firefox']);

// Chromium, or Firefox (kind 'firefox', driven over WebDriver BiDi),
// headless, with a profile of its own that goes when it closes.
export async function startBrowser(kind = 'chromium') {
    const { default: puppeteer } = await import('puppeteer-core');
    if (kind === 'firefox') {
        try {
            return await puppeteer.launch({ browser: 'firefox', executablePath: firefoxPath(), headless: true, timeout: 60000,
                                            extraPrefsFirefox: { 'media.autoplay.default': 0 } });
        } catch (e) {
            throw new Error(`Firefox (${firefoxPath()}) did not start: ${e.message}`);
        }
    }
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
