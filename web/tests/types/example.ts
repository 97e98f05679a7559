// How a page written in TypeScript uses the package, checked with
// tsc --strict: what must compile does, what must not is marked.
import { controls, createReverb, type ControlName, type ReverbNode } from 'quillox-reverb';

export async function play(context: AudioContext, source: AudioNode): Promise<ReverbNode> {
    const reverb = await createReverb(context, { amount: -20, time: 2.5, quality: 1, moduleUrl: new URL('https://example.org/q.wasm'), keepAlive: true });
    source.connect(reverb).connect(context.destination);
    reverb.parameters.get('lowpass').value = 50;
    reverb.parameters.get('quality').setValueAtTime(2, context.currentTime + 1);
    reverb.addEventListener('error', (event) => console.error(event.message));
    reverb.addEventListener('ended', () => reverb.port.close());
    const names: ControlName[] = controls.map((c) => c.symbol);
    console.log(names, controls[0].unit === 'dB');
    // @ts-expect-error: no control is called that
    reverb.parameters.get('lowpas');
    // @ts-expect-error: quality is a level, 0, 1 or 2
    await createReverb(context, { quality: 3 });
    // @ts-expect-error: values are numbers
    await createReverb(context, { gain: '50' });
    // @ts-expect-error: a context is needed
    await createReverb();
    reverb.dispose();
    return reverb;
}
