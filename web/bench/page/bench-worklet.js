// [audio rendering thread] Times the module's engine on the worklet thread
// at its first quantum and posts the figure.
import { nanosecondsPerFrame } from './engine-loop.js';

registerProcessor('quillox-bench', class extends AudioWorkletProcessor {
    constructor(options) {
        super();
        const { bytes, quanta } = options.processorOptions;
        const x = new WebAssembly.Instance(new WebAssembly.Module(bytes), {}).exports;
        x._initialize();
        this.port.postMessage(nanosecondsPerFrame(x, () => Date.now(), quanta));
    }
    process() { return false; }
});
