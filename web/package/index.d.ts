/** The controls' names: their AudioParams' and their options' keys. */
export type ControlName = 'amount' | 'time' | 'lowpass' | 'gain' | 'quality' | 'dry';

/** One control of the reverb, as its AudioParam and the Linux plug-ins' port show it. */
export interface ControlDescription {
    /** The AudioParam's name and the option's key. */
    readonly symbol: ControlName;
    /** What a person calls it. */
    readonly name: string;
    /** 'dB', 's', '%', or '' for quality (0 low, 1 medium, 2 high). */
    readonly unit: 'dB' | 's' | '%' | '';
    readonly minimum: number;
    readonly maximum: number;
    readonly default: number;
}

/** The six controls in their AudioParams' order: amount, time, lowpass, gain, quality, dry. */
export declare const controls: readonly ControlDescription[];

/**
 * Initial values in the controls' units; each is heard as the nearest slider
 * step of the player's dialog, as in the LV2 and LADSPA plug-ins. Values
 * outside a control's range are clamped; unknown names are refused.
 */
export interface ReverbOptions {
    /** Wet level in dB, -60..0; default -30. */
    amount?: number;
    /** Reverb time in seconds, 0.01..20.49; default 8.46875. */
    time?: number;
    /** Damping of the echoes in %, 0..100 (higher is darker); default 30.517578125. */
    lowpass?: number;
    /** Output gain of dry plus wet in %, 0..100; default 81.158447265625. */
    gain?: number;
    /** 0 low (2 combs, 1 allpass), 1 medium (4, 2), 2 high (6, 5); default 2. */
    quality?: 0 | 1 | 2;
    /** Level of the dry signal in %, 0..100; 100, the default, is the player's sound. */
    dry?: number;
    /**
     * Where to fetch quillox-reverb.wasm (the package's own file, served by
     * you); without it the module inlined in the package is used.
     */
    moduleUrl?: string | URL;
    /**
     * Whether the node outlives its tail: without it (the default) a node
     * whose input is gone ends once its tail is inaudible, and stays silent
     * after (Chromium calls a worklet no more once it has stopped); with it
     * the node rests, idle, until an input comes again, and lives until
     * dispose(). For one node that sources come and go through.
     */
    keepAlive?: boolean;
}

/** The node's AudioParams by control name; each is always there. */
export interface ReverbParameters extends AudioParamMap {
    get(name: ControlName): AudioParam;
    has(name: ControlName): true;
    forEach(callback: (param: AudioParam, name: ControlName, map: ReverbParameters) => void, thisArg?: unknown): void;
}

export interface ReverbNodeEventMap extends AudioWorkletNodeEventMap {
    /** The processor failed; the node is silent from then on. */
    error: ErrorEvent;
    /** The node has stopped for good: its tail died away with no input, or it was disposed. */
    ended: Event;
}

/** The node: stereo in, stereo out; its `parameters` hold one k-rate AudioParam per control. */
export interface ReverbNode extends AudioWorkletNode {
    readonly parameters: ReverbParameters;
    /** Disconnects the node and ends it at the next render quantum, its tail cut. */
    dispose(): void;
    addEventListener<K extends keyof ReverbNodeEventMap>(type: K, listener: (this: ReverbNode, event: ReverbNodeEventMap[K]) => unknown,
                                                         options?: boolean | AddEventListenerOptions): void;
    addEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | AddEventListenerOptions): void;
    removeEventListener<K extends keyof ReverbNodeEventMap>(type: K, listener: (this: ReverbNode, event: ReverbNodeEventMap[K]) => unknown,
                                                            options?: boolean | EventListenerOptions): void;
    removeEventListener(type: string, listener: EventListenerOrEventListenerObject, options?: boolean | EventListenerOptions): void;
}

/**
 * Registers the reverb's worklet on `context` (once per context) and makes a
 * node. A mono input is reverberated by the mono network and comes out on
 * both channels. Rejects when `context` is not a BaseAudioContext, an option
 * is unknown or not a finite number, or the module cannot be had (the
 * message names the URL and what came back); a later call tries again.
 */
export declare function createReverb(context: BaseAudioContext, options?: ReverbOptions): Promise<ReverbNode>;
