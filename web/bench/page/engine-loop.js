// Nanoseconds per stereo frame of the module's engine: 128-frame quanta of
// noise, one call each, as the worklet runs them; `now` is the clock in ms.
export function nanosecondsPerFrame(x, now, quanta) {
    const handle = x.qx_create(48000, 2);
    const buffer = x.memory.buffer;
    let seed = 1;
    for (let c = 0; c < 2; ++c) {
        const plane = new Float32Array(buffer, x.qx_input(handle, c), 128);
        for (let i = 0; i < 128; ++i) plane[i] = ((seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0) / 2 ** 32) - 0.5;
    }
    // The engine flushes tiny inputs in place only; the noise stays as it is.
    for (let i = 0; i < 20000; ++i) x.qx_process(handle, 128);  // long enough for the compiler to tier up
    const start = now();
    for (let i = 0; i < quanta; ++i) x.qx_process(handle, 128);
    const ms = now() - start;
    x.qx_free(handle);
    return (ms * 1e6) / (quanta * 128);
}
