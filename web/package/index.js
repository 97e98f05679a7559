// The reverb as an AudioWorkletNode. The worklet script and the module are
// found beside this file (import.meta.url), so a copy of the package folder
// served from anywhere works.
import { controls } from './controls.js';

export { controls };

const processorName = 'quillox-reverb';
const workletUrl = new URL('./worklet.js', import.meta.url);
const wasmUrl = new URL('./quillox-reverb.wasm', import.meta.url);

// One registration per context; the module's bytes are fetched once.
const registrations = new WeakMap();
let moduleBytes = null;

function fetchModule() {
    if (moduleBytes === null) {
        moduleBytes = fetch(wasmUrl).then((response) => {
            if (!response.ok) throw new Error(`${wasmUrl}: ${response.status} ${response.statusText}`);
            return response.arrayBuffer();
        });
        moduleBytes.catch(() => { moduleBytes = null; });
    }
    return moduleBytes;
}

function register(context) {
    let ready = registrations.get(context);
    if (ready === undefined) {
        ready = Promise.all([fetchModule(), context.audioWorklet.addModule(workletUrl)]).then(([bytes]) => bytes);
        registrations.set(context, ready);
        ready.catch(() => registrations.delete(context));
    }
    return ready;
}

// Initial values from `options`, each a finite number in its control's unit
// (clamped into its range as an AudioParam clamps); unknown names are refused.
function parameterData(options) {
    if (options === null || typeof options !== 'object') throw new TypeError('createReverb: options must be an object');
    const data = {};
    for (const [name, value] of Object.entries(options)) {
        const control = controls.find((c) => c.symbol === name);
        if (control === undefined) {
            throw new TypeError(`createReverb: unknown option "${name}" (known: ${controls.map((c) => c.symbol).join(', ')})`);
        }
        if (typeof value !== 'number' || !Number.isFinite(value)) {
            throw new TypeError(`createReverb: ${name} must be a finite number in ${control.unit || 'levels'}`);
        }
        data[name] = Math.min(control.maximum, Math.max(control.minimum, value));
    }
    return data;
}

export async function createReverb(context, options = {}) {
    const data = parameterData(options);
    const bytes = await register(context);
    return new AudioWorkletNode(context, processorName, {
        numberOfInputs: 1,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        // A mono source arrives as one channel and runs through the mono network.
        channelCount: 2,
        channelCountMode: 'clamped-max',
        channelInterpretation: 'speakers',
        parameterData: data,
        processorOptions: { bytes },
    });
}
