// Renders planes through the package's node in an OfflineAudioContext and
// hands the result back as base64 of the float planes. The test page loads
// it as it is; the blank applications' bundlers build it from the package
// installed from its tarball.
import { createReverb } from 'quillox-reverb';

const toPlane = (text) => new Float32Array(Uint8Array.from(atob(text), (ch) => ch.charCodeAt(0)).buffer);
const fromPlane = (plane) => {
    const bytes = new Uint8Array(plane.buffer, plane.byteOffset, plane.byteLength);
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
};

// The event when it reaches `target` within a generous time, else null.
const arrives = (target, event, seconds = 30) => new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), seconds * 1000);
    target.addEventListener(event, (e) => { clearTimeout(timer); resolve(e); }, { once: true });
});

// changes: [quantum, symbol, value], each in force from that quantum on.
// The render runs `frames` frames, past the source's end where that is
// longer. At quantum `cut.at` the source is disconnected, the node
// disposed, or the source replaced by one playing `cut.planes` from there
// (`cut.how`: 'disconnect', 'dispose', 'replace'). Returns the planes, and
// with `awaitEnd` whether the node ended.
window.renderThrough = async ({ rate, planes, options, changes = [], frames, cut, awaitEnd = false }) => {
    const context = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: rate });
    const sourceOf = (encoded) => {
        const inputs = encoded.map(toPlane);
        const buffer = context.createBuffer(inputs.length, inputs[0].length, rate);
        inputs.forEach((plane, c) => buffer.copyToChannel(plane, c));
        return new AudioBufferSourceNode(context, { buffer });
    };
    const source = sourceOf(planes);
    const reverb = await createReverb(context, options);
    const ended = arrives(reverb, 'ended');
    // Half a frame before the quantum starts: its k-rate value is the new one.
    for (const [quantum, symbol, value] of changes) reverb.parameters.get(symbol).setValueAtTime(value, (quantum * 128 - 0.5) / rate);
    source.connect(reverb).connect(context.destination);
    if (cut !== undefined) {
        const next = cut.how === 'replace' ? sourceOf(cut.planes) : null;
        next?.start(cut.at * 128 / rate);
        context.suspend(cut.at * 128 / rate).then(() => {
            if (cut.how === 'dispose') reverb.dispose();
            else source.disconnect();
            next?.connect(reverb);
            context.resume();
        });
    }
    source.start(0);
    const rendered = await context.startRendering();
    return { planes: [0, 1].map((c) => fromPlane(rendered.getChannelData(c))), ended: awaitEnd && (await ended) !== null };
};

// What createReverb says when it fails, or null: given a context
// ('offline'), none, or an object that is not one ('empty').
window.refusal = async (context, options) => {
    const contexts = { offline: () => new OfflineAudioContext(2, 128, 44100), none: () => undefined, empty: () => ({}) };
    try {
        await createReverb(contexts[context](), options);
        return null;
    } catch (e) {
        return String(e.message);
    }
};

// The message of the node's error event when the worklet cannot make a
// WebAssembly instance, or null if none arrives.
window.processorError = async () => {
    const context = new OfflineAudioContext(2, 128, 44100);
    const breaker = "WebAssembly.Instance = class { constructor() { throw new Error('no instances here'); } };";
    await context.audioWorklet.addModule(URL.createObjectURL(new Blob([breaker], { type: 'text/javascript' })));
    const reverb = await createReverb(context);
    const error = arrives(reverb, 'error');
    reverb.connect(context.destination);
    await context.startRendering();
    return (await error)?.message ?? null;
};
window.ready = true;
