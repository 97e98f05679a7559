// Measures the decay of the reverb: renders the impulse response of a set
// of parameters through the plug-in and reads its energy decay curve.
#pragma once

#include "host/units.h"
#include "plugin/module.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

// The energy decay curve of an impulse response.
struct DecayAnalysis {
    double sampleRate = 0;      // frames per second
    std::int64_t onset = 0;     // frames from the impulse to the first reverberant sound
    std::vector<double> edcDb;  // energy decay curve from the onset, dB re. the total energy, one per frame
    bool cut = false;           // the response still sounded at its last frame
    // dB: the fits are read only above this level. -infinity when the
    // response ended in silence; for a cut one, 10 dB above the share of the
    // energy after the cut that the decay of its last half predicts, so that
    // the missing energy would move the curve by less than 0.5 dB there.
    double floorDb = -INFINITY;
};

// A least-squares line through the curve over one range of levels.
struct DecayFit {
    double seconds = NAN;  // the fitted slope extrapolated to a 60 dB fall; NaN when the curve does not span the range
    double slope = 0;      // dB per second since the onset
    double intercept = 0;  // dB at the onset
    double r = NAN;        // correlation of level with time: -1 for a straight (exponential) decay
    // 1000 (1 - r^2), per mille: above about 10 the decay is not a straight line over the range.
    double nonLinearity() const { return 1000.0 * (1.0 - r * r); }
};

// What the curve says about the reverb time.
struct DecayReport {
    // Seconds from the onset to the first frame 60 dB below the start, read
    // off the curve; NaN when the curve does not get there, or when the
    // response was cut: the energy after the cut, unknown, would lift it.
    double fall60 = NAN;
    double readableDb = 0;  // dB, the lowest level of the curve that the fits may use
    DecayFit edt;           // 0 to -10 dB
    DecayFit t20;           // -5 to -25 dB
    DecayFit t30;           // -5 to -35 dB
    // The decay is not one exponential: EDT and T30 differ by more than
    // CurvedSpread of T30, or the T20 or T30 line has a non-linearity above
    // CurvedNonLinearity. The extrapolated times then disagree with fall60.
    bool curved = false;
};
constexpr double CurvedSpread = 0.2;         // fraction of T30
constexpr double CurvedNonLinearity = 10.0;  // per mille

// Schroeder backward integration of `response` (one value per frame, the
// impulse at frame 0) from its first non-zero value on. `cut` tells that the
// response still sounded at its last frame, so that the end of its curve
// lacks the energy that was to come.
DecayAnalysis analyzeDecay(const std::vector<double>& response, double sampleRate, bool cut = false);

// The 60 dB fall read off the curve, and the EDT, T20 and T30 lines,
// each extrapolated to 60 dB, with how straight the curve was over each.
DecayReport decayReport(const DecayAnalysis& decay);

// The reverberant part of the impulse response of `p` at `sampleRate`, in
// full-scale units (1.0 = the impulse): the plug-in is prepared in mono
// with the wet level and the output gain at 1.0, which scale the response
// but do not shape its decay, and the dry impulse is taken out again. The
// impulse is as loud as the 16-bit output allows without clipping. `cut`,
// when given, tells a response that still sounded at maxTailFrames.
std::vector<double> impulseResponse(EffectModule* module, Parameters p, std::int32_t sampleRate,
                                    std::int32_t blockFrames, std::int64_t maxTailFrames, bool* cut = nullptr);

// The energy decay curve in dB over seconds, with the T30 line and the
// measured 60 dB fall marked, as a standalone SVG document.
std::string decayPlotSvg(const DecayAnalysis& decay, const DecayReport& report, const std::string& title);
