// Measures the decay of the reverb: renders the impulse response of a set
// of parameters through the plug-in and reads its energy decay curve.
#pragma once

#include "host/units.h"
#include "plugin/module.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

struct DecayAnalysis {
    double sampleRate = 0;      // frames per second
    std::int64_t onset = 0;     // frames from the impulse to the first reverberant sound
    std::vector<double> edcDb;  // energy decay curve from the onset, dB re. the total energy, one per frame
    double rt60 = NAN;          // seconds, from the T30 fit; NaN when the curve never falls 35 dB
    double edt = NAN;           // seconds, early decay time from the 0..-10 dB fit; NaN likewise
    double t30Slope = 0;        // dB per second of the T30 fit, over seconds since the onset
    double t30Intercept = 0;    // dB at the onset of the T30 fit
    double t30NonLinearity = 0; // 1000 (1 - r^2) of the T30 fit, per mille; above 10 the decay is not exponential
};

// Schroeder backward integration of `response` (one value per frame, the
// impulse at frame 0) from its first non-zero value on, and least-squares
// fits: RT60 = 60 dB over the slope between -5 and -35 dB, EDT = 60 dB over
// the slope between 0 and -10 dB.
DecayAnalysis analyzeDecay(const std::vector<double>& response, double sampleRate);

// The reverberant part of the impulse response of `p` at `sampleRate`, in
// full-scale units (1.0 = the impulse): the plug-in is prepared in mono
// with the wet level and the output gain at 1.0, which scale the response
// but do not shape its decay, and the dry impulse is taken out again. The
// impulse is as loud as the 16-bit output allows without clipping. `cut`,
// when given, tells a response that still sounded at maxTailFrames.
std::vector<double> impulseResponse(EffectModule* module, Parameters p, std::int32_t sampleRate,
                                    std::int32_t blockFrames, std::int64_t maxTailFrames, bool* cut = nullptr);

// The energy decay curve in dB over seconds, with the T30 fit, as a
// standalone SVG document.
std::string decayPlotSvg(const DecayAnalysis& decay, const std::string& title);
