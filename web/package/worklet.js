// [audio rendering thread] The processor: one engine instance of the
// module per channel layout, each render quantum one engine call.
import { controls } from './controls.js';

const QuantumFrames = 128;  // the module's frames per call

class Engine {
    constructor(exports, rate, channels) {
        this.x = exports;
        this.channels = channels;
        this.handle = exports.qx_create(rate, channels);
        if (this.handle === 0) throw new Error('quillox-reverb: no memory for an engine');
        const buffer = exports.memory.buffer;  // fixed: the views stay valid
        this.controls = new Float32Array(buffer, exports.qx_controls(this.handle), controls.length);
        this.inputs = [0, 1].map((c) => new Float32Array(buffer, exports.qx_input(this.handle, c), QuantumFrames));
        this.outputs = [0, 1].map((c) => new Float32Array(buffer, exports.qx_output(this.handle, c), QuantumFrames));
    }
}

class QuilloxReverbProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
        return controls.map((c) => ({
            name: c.symbol, minValue: c.minimum, maxValue: c.maximum, defaultValue: c.default, automationRate: 'k-rate',
        }));
    }

    constructor(options) {
        super();
        const module = new WebAssembly.Module(options.processorOptions.bytes);
        this.exports = new WebAssembly.Instance(module, {}).exports;
        this.exports._initialize();  // a reactor module: its constructors run here
        this.engines = new Map();  // channels -> Engine
        this.active = null;
    }

    // The engine for the input's layout; a change of layout starts that
    // network silent. No input at all lets the current one ring on.
    engineFor(inputChannels) {
        const channels = inputChannels === 0 ? (this.active?.channels ?? 2) : (inputChannels === 1 ? 1 : 2);
        if (this.active?.channels === channels) return this.active;
        let engine = this.engines.get(channels);
        if (engine === undefined) {
            engine = new Engine(this.exports, sampleRate, channels);
            this.engines.set(channels, engine);
        } else {
            this.exports.qx_reset(engine.handle);
        }
        this.active = engine;
        return engine;
    }

    process(inputs, outputs, parameters) {
        const input = inputs[0];
        const output = outputs[0];
        const engine = this.engineFor(input.length);
        for (let k = 0; k < controls.length; ++k) engine.controls[k] = parameters[controls[k].symbol][0];
        const frames = output[0].length;
        for (let done = 0; done < frames; done += QuantumFrames) {
            const n = Math.min(QuantumFrames, frames - done);
            for (let c = 0; c < engine.channels; ++c) {
                if (c < input.length) engine.inputs[c].set(input[c].subarray(done, done + n));
                else engine.inputs[c].fill(0, 0, n);
            }
            this.exports.qx_process(engine.handle, n);
            for (let c = 0; c < output.length; ++c) {
                const from = engine.outputs[Math.min(c, engine.channels - 1)];
                output[c].set(from.subarray(0, n), done);
            }
        }
        return true;
    }
}

registerProcessor('quillox-reverb', QuilloxReverbProcessor);
