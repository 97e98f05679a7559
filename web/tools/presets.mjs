// The stereo plug-in's presets from lv2/presets.ttl as JSON for the demo
// page: [{label, values: {symbol: value}}], in the file's order.
// Usage: node presets.mjs presets.ttl OUT.json
import { readFileSync, writeFileSync } from 'node:fs';

const [ttlPath, outPath] = process.argv.slice(2);
const ttl = readFileSync(ttlPath, 'utf8');
const presets = [];
for (const block of ttl.split(/\n(?=<urn:)/)) {
    if (!/lv2:appliesTo\s+<urn:quillox:reverb-stereo>/.test(block)) continue;
    const label = /rdfs:label\s+"([^"]*)"/.exec(block);
    const values = {};
    for (const m of block.matchAll(/lv2:symbol\s+"(\w+)"\s*;\s*pset:value\s+(-?[\d.]+)/g)) values[m[1]] = Number(m[2]);
    if (label === null || Object.keys(values).length === 0) throw new Error(`${ttlPath}: a preset without label or values`);
    presets.push({ label: label[1], values });
}
if (presets.length === 0) throw new Error(`${ttlPath}: no stereo presets`);
writeFileSync(outPath, JSON.stringify(presets, null, 2) + '\n');
