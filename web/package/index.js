// The reverb as an AudioWorkletNode. Nothing is looked up beside this file:
// the worklet is registered from a string (processor.js) and the module's
// bytes come inlined (module-bytes.js, loaded only when asked for) or from a
// URL the caller gives, so every bundler and any folder or CDN serves it.
import { controls } from './controls.js';
import { processorSource } from './processor.js';

export { controls };

const processorName = 'quillox-reverb';
// What the processor calls; a module without them is not this one.
const requiredExports = ['memory', '_initialize', 'qx_create', 'qx_controls', 'qx_input', 'qx_output',
                         'qx_process', 'qx_reset', 'qx_quiet_frames'];

// One registration per context; the module's bytes once per source ('' for
// the inlined ones). A failure is forgotten, so a later call tries again.
const registrations = new WeakMap();
const modules = new Map();

function once(map, key, make) {
    let promise = map.get(key);
    if (promise === undefined) {
        promise = make();
        map.set(key, promise);
        promise.catch(() => { if (map.get(key) === promise) map.delete(key); });
    }
    return promise;
}

async function inlinedBytes() {
    const { moduleBase64 } = await import('./module-bytes.js');
    return Uint8Array.from(atob(moduleBase64), (c) => c.charCodeAt(0)).buffer;
}

// The first bytes of what came back, as text, for the message.
function preview(bytes) {
    const text = new TextDecoder('utf-8', { fatal: false }).decode(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, 60)));
    return JSON.stringify(text.replace(/\s+/g, ' '));
}

async function fetchedBytes(url) {
    let response;
    try {
        response = await fetch(url);
    } catch (e) {
        throw new Error(`quillox-reverb: ${url} could not be fetched: ${e.message}`);
    }
    if (!response.ok) throw new Error(`quillox-reverb: ${url}: ${response.status} ${response.statusText}`);
    const bytes = await response.arrayBuffer();
    return { bytes, came: `${response.headers.get('content-type') ?? 'no content type'}, ${bytes.byteLength} bytes beginning ${preview(bytes)}` };
}

// [main thread] The module's bytes, compiled here once so that bad bytes
// reject createReverb rather than fail on the audio thread.
function loadModule(url) {
    return once(modules, url, async () => {
        const { bytes, came } = url === '' ? { bytes: await inlinedBytes(), came: 'the inlined module' } : await fetchedBytes(url);
        const what = url === '' ? 'the inlined module' : url;
        let module;
        try {
            module = await WebAssembly.compile(bytes);
        } catch (e) {
            throw new Error(`quillox-reverb: ${what} is not a WebAssembly module (${came}): ${e.message}`);
        }
        const names = WebAssembly.Module.exports(module).map((e) => e.name);
        const missing = requiredExports.filter((name) => !names.includes(name));
        if (missing.length > 0 || WebAssembly.Module.imports(module).length > 0) {
            throw new Error(`quillox-reverb: ${what} is another WebAssembly module than this package's (${came})`);
        }
        return bytes;
    });
}

function register(context) {
    return once(registrations, context, async () => {
        // A new address each time: a worklet remembers a failed address for good.
        const url = URL.createObjectURL(new Blob([processorSource], { type: 'text/javascript' }));
        try {
            await context.audioWorklet.addModule(url);
        } finally {
            URL.revokeObjectURL(url);
        }
    });
}

// Initial values from `options`, each a finite number in its control's unit
// (clamped into its range as an AudioParam clamps); unknown names are refused.
function parameterData(options) {
    if (options === null || typeof options !== 'object') throw new TypeError('createReverb: options must be an object');
    const data = {};
    for (const [name, value] of Object.entries(options)) {
        if (name === 'moduleUrl' || name === 'keepAlive') continue;
        const control = controls.find((c) => c.symbol === name);
        if (control === undefined) {
            throw new TypeError(`createReverb: unknown option "${name}" (known: ${controls.map((c) => c.symbol).join(', ')}, moduleUrl, keepAlive)`);
        }
        if (typeof value !== 'number' || !Number.isFinite(value)) {
            throw new TypeError(`createReverb: ${name} must be a finite number in ${control.unit || 'levels'}`);
        }
        data[name] = Math.min(control.maximum, Math.max(control.minimum, value));
    }
    return data;
}

function checkContext(context) {
    if (context === null || typeof context !== 'object') {
        throw new TypeError(`createReverb: the first argument must be a BaseAudioContext (an AudioContext or OfflineAudioContext), not ${context}`);
    }
    if (typeof context.audioWorklet?.addModule !== 'function') {
        const reason = typeof BaseAudioContext === 'function' && context instanceof BaseAudioContext
            ? 'this context has no audioWorklet: worklets need a secure page (https or localhost)'
            : 'the first argument must be a BaseAudioContext (an AudioContext or OfflineAudioContext)';
        throw new TypeError(`createReverb: ${reason}`);
    }
}

// The processor's messages as events on the node: 'error' (an ErrorEvent)
// and 'ended'; after either the node is silent for good.
function attach(node) {
    node.port.onmessage = ({ data }) => {
        if (data.error !== undefined) node.dispatchEvent(new ErrorEvent('error', { message: data.error, error: new Error(data.error) }));
        if (data.ended === true) {
            node.port.close();  // nothing more to say: nothing keeps the node alive
            node.dispatchEvent(new Event('ended'));
        }
    };
    node.dispose = () => {
        node.disconnect();
        node.port.postMessage('dispose');
    };
    return node;
}

export async function createReverb(context, options = {}) {
    checkContext(context);
    const data = parameterData(options);
    const url = options.moduleUrl === undefined ? '' : String(new URL(options.moduleUrl, globalThis.location?.href));
    const [bytes] = await Promise.all([loadModule(url), register(context)]);
    return attach(new AudioWorkletNode(context, processorName, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        // A mono source arrives as one channel and runs through the mono network.
        channelCount: 2,
        channelCountMode: 'clamped-max',
        channelInterpretation: 'speakers',
        parameterData: data,
        processorOptions: { bytes, keepAlive: options.keepAlive === true },
    }));
}
