/** One control of the reverb, as its AudioParam and the Linux plug-ins' port show it. */
export interface ControlDescription {
    /** The AudioParam's name and the option's key. */
    readonly symbol: 'amount' | 'time' | 'lowpass' | 'gain' | 'quality' | 'dry';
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
    quality?: number;
    /** Level of the dry signal in %, 0..100; 100, the default, is the player's sound. */
    dry?: number;
}

/** The node: stereo in, stereo out; its `parameters` hold one k-rate AudioParam per control. */
export interface ReverbNode extends AudioWorkletNode {
    readonly parameters: AudioParamMap;
}

/**
 * Registers the reverb's worklet on `context` (once per context) and makes a
 * node. A mono input is reverberated by the mono network and comes out on
 * both channels.
 */
export declare function createReverb(context: BaseAudioContext, options?: ReverbOptions): Promise<ReverbNode>;
