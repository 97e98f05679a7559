// [audio rendering thread] The processor: one engine instance of the
// module per channel layout, each render quantum one engine call.
//
// The build makes this one script with no imports (the line below becomes
// the control table itself) and the package registers it from a string, so
// that no bundler or server has to find a second file.
import { controls } from './controls.js';

const QuantumFrames = 128;  // the module's frames per call
// Below this an output sample rounds to zero in a 24-bit file: the tail is
// over once every sample stays under it.
const Inaudible = 2 ** -24;

function loudest(planes) {
    let peak = 0;
    for (const plane of planes) for (const v of plane) peak = Math.max(peak, Math.abs(v));
    return peak;
}

class Engine {
    constructor(exports, rate, channels) {
        this.x = exports;
        this.channels = channels;
        this.handle = exports.qx_create(rate, channels);
        if (this.handle === 0) throw new Error('no memory for an engine');
        const buffer = exports.memory.buffer;  // fixed: the views stay valid
        this.controls = new Float32Array(buffer, exports.qx_controls(this.handle), controls.length);
        this.inputs = [0, 1].map((c) => new Float32Array(buffer, exports.qx_input(this.handle, c), QuantumFrames));
        this.outputs = [0, 1].map((c) => new Float32Array(buffer, exports.qx_output(this.handle, c), QuantumFrames));
        this.ringing = false;  // in use, or still audible since
        this.quiet = 0;  // frames out of use and below Inaudible
    }
}

// Messages to the node: { error: text } when the processor fails (it is
// silent from then on), { ended: true } when it has stopped for good.
// From the node: 'dispose', to stop at the next quantum. Kept alive
// (processorOptions.keepAlive), a node whose tail has died rests instead of
// ending: silent and idle until an input comes, which then meets a network
// from silence.
class QuilloxReverbProcessor extends AudioWorkletProcessor {
    static get parameterDescriptors() {
        return controls.map((c) => ({
            name: c.symbol, minValue: c.minimum, maxValue: c.maximum, defaultValue: c.default, automationRate: 'k-rate',
        }));
    }

    constructor(options) {
        super();
        this.running = true;
        this.keepAlive = options.processorOptions?.keepAlive === true;
        this.resting = false;
        this.port.onmessage = (event) => { if (event.data === 'dispose') this.running = false; };
        try {
            const module = new WebAssembly.Module(options.processorOptions?.bytes);
            this.exports = new WebAssembly.Instance(module, {}).exports;
            this.exports._initialize();  // a reactor module: its constructors run here
            this.quietNeeded = this.exports.qx_quiet_frames();
        } catch (e) {
            this.fail(e);
        }
        this.engines = new Map();  // channels -> Engine
        this.channels = 2;  // the layout of the input last seen
        this.quietFrames = 0;  // since the input went and the output fell below Inaudible
    }

    fail(e) {
        this.running = false;
        this.port.postMessage({ error: `quillox-reverb: the processor failed: ${e?.message ?? e}` });
    }

    // The engine for `channels`: the one still ringing, or one from silence.
    engineFor(channels) {
        let engine = this.engines.get(channels);
        if (engine === undefined) {
            engine = new Engine(this.exports, sampleRate, channels);
            this.engines.set(channels, engine);
        } else if (!engine.ringing) {
            this.exports.qx_reset(engine.handle);
        }
        engine.ringing = true;
        engine.quiet = 0;
        return engine;
    }

    process(inputs, outputs, parameters) {
        const input = inputs[0], output = outputs[0];
        if (this.resting && input.length > 0) this.resting = false;
        if (this.running && !this.resting) {
            try {
                this.render(input, output, parameters);
            } catch (e) {
                this.fail(e);
            }
        }
        if (!this.running || this.resting) {
            for (const plane of output) plane.fill(0);
            return this.running || this.end();
        }
        // Without an input the node lives until its tail has died away;
        // then it ends, as a ConvolverNode's tail does, and can be collected.
        if (input.length > 0 || !(loudest(output) < Inaudible)) this.quietFrames = 0;
        else this.quietFrames += output[0].length;
        if (this.quietFrames < this.quietNeeded) return true;
        if (!this.keepAlive) return this.end();
        this.resting = true;
        this.quietFrames = 0;
        for (const engine of this.engines.values()) engine.ringing = false;
        return true;
    }

    end() {
        this.port.postMessage({ ended: true });
        return false;
    }

    // The input's layout picks the network (1 channel: mono); with no input
    // the last one rings on. A network no longer picked rings out into the
    // one in use, their outputs summed, until it is inaudible: a change of
    // layout never cuts a tail.
    render(input, output, parameters) {
        if (input.length > 0) this.channels = input.length === 1 ? 1 : 2;
        const current = this.engineFor(this.channels);
        for (const engine of this.engines.values()) {
            if (engine.ringing) for (let k = 0; k < controls.length; ++k) engine.controls[k] = parameters[controls[k].symbol][0];
        }
        const frames = output[0].length;
        for (let done = 0; done < frames; done += QuantumFrames) {
            const n = Math.min(QuantumFrames, frames - done);
            let first = true;
            for (const engine of this.engines.values()) {
                if (!engine.ringing) continue;
                const fed = engine === current ? input.length : 0;
                for (let c = 0; c < engine.channels; ++c) {
                    if (c < fed) engine.inputs[c].set(input[c].subarray(done, done + n));
                    else engine.inputs[c].fill(0, 0, n);
                }
                this.exports.qx_process(engine.handle, n);
                for (let c = 0; c < output.length; ++c) {
                    const from = engine.outputs[Math.min(c, engine.channels - 1)], to = output[c];
                    if (first) for (let f = 0; f < n; ++f) to[done + f] = from[f];
                    else for (let f = 0; f < n; ++f) to[done + f] += from[f];  // rounded to a single, as a sum of singles
                }
                first = false;
                if (engine !== current) {
                    let peak = 0;
                    for (let c = 0; c < engine.channels; ++c) for (let f = 0; f < n; ++f) peak = Math.max(peak, Math.abs(engine.outputs[c][f]));
                    engine.quiet = peak < Inaudible ? engine.quiet + n : 0;
                    engine.ringing = engine.quiet < this.quietNeeded;
                }
            }
        }
    }
}

registerProcessor('quillox-reverb', QuilloxReverbProcessor);
