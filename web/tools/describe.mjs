// Writes the package's generated files: its control table (controls.js)
// from the built module's own table, so the descriptors the worklet
// registers cannot drift from the engine's ranges and defaults; the worklet
// as one script with that table in place of its import, as a string
// (processor.js); the module's bytes as base64 (module-bytes.js); and the
// version into package.json.
// Usage: node describe.mjs MODULE.wasm VERSION PACKAGE_DIR WORKLET.js
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const [wasmPath, version, dir, workletPath] = process.argv.slice(2);
const wasm = readFileSync(wasmPath);
const { instance } = await WebAssembly.instantiate(wasm, {});
const x = instance.exports;
x._initialize();  // a reactor module: its constructors run here
const text = (pointer) => {
    const bytes = new Uint8Array(x.memory.buffer, pointer);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
};
const units = ['dB', 's', '%', ''];
// A single as written in the plug-ins' Turtle: exact where it has a short
// decimal (30.517578125), else the shortest decimal that is the same single
// (0.01, not 0.009999999776482582).
const single = (v) => {
    if (String(v).length <= 16) return v;
    for (let digits = 1; digits < 10; ++digits) if (Math.fround(Number(v.toPrecision(digits))) === v) return Number(v.toPrecision(digits));
    return v;
};
const controls = [];
for (let k = 0; k < x.qx_control_count(); ++k) {
    controls.push({
        symbol: text(x.qx_control_symbol(k)),
        name: text(x.qx_control_name(k)),
        unit: units[x.qx_control_unit(k)],
        minimum: single(x.qx_control_minimum(k)),
        maximum: single(x.qx_control_maximum(k)),
        default: single(x.qx_control_default(k)),
    });
}
const table = `Object.freeze(${JSON.stringify(controls, null, 2)}.map(Object.freeze))`;
writeFileSync(join(dir, 'controls.js'),
    '// The controls in their units, from the engine\'s table (written by the build).\n' +
    `export const controls = ${table};\n`);

const importLine = "import { controls } from './controls.js';\n";
const worklet = readFileSync(workletPath, 'utf8');
if (!worklet.includes(importLine)) throw new Error(`${workletPath}: no line ${JSON.stringify(importLine)} to replace`);
const script = worklet.replace(importLine, `const controls = ${table};\n`);
if (/^\s*(import|export)\b/m.test(script)) throw new Error(`${workletPath}: the worklet must not import or export anything else`);
writeFileSync(join(dir, 'processor.js'),
    '// The worklet\'s script, registered from this string (written by the build).\n' +
    `export const processorSource = ${JSON.stringify(script)};\n`);
writeFileSync(join(dir, 'module-bytes.js'),
    '// The engine\'s WebAssembly module, base64 (written by the build).\n' +
    `export const moduleBase64 = '${wasm.toString('base64')}';\n`);
const manifestPath = join(dir, 'package.json');
const manifest = JSON.parse(readFileSync(manifestPath, 'utf8'));
manifest.version = version;
writeFileSync(manifestPath, JSON.stringify(manifest, null, 2) + '\n');
