#include "reverb/coefficients.h"

#include "reverb/exponential.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

// ln(0.001) as the tuning was made: a 60 dB fall, slightly rounded.
constexpr double DecayExponent = -6.9078;
constexpr double FixedPointUnit = 1.0 / 16384.0;  // 2^-14

// Time and lowpass outside the slider range only come from a hand-edited
// settings file; clamped there, reverbTime stays positive and every pass
// gain below 1, so the network cannot blow up.
std::int32_t sliderRange(std::int32_t value) { return std::clamp<std::int32_t>(value, 0, SliderMax); }

// Gain of one pass through a line of `delay` frames for a 60 dB fall in
// `factor` * reverbTime seconds, in the order the tuning was computed.
double passGain(float delay, float rate, float factor, float reverbTime) {
    double x = ((double(delay) / double(rate)) * DecayExponent) / (double(factor) * double(reverbTime));
    return exponential(x);
}

// Rounds to single precision without leaving the finite range: an amount far
// beyond the slider range would otherwise make the wet level infinite.
float finiteSingle(double value) { return float(std::clamp(value, -double(FLT_MAX), double(FLT_MAX))); }

// A single as the blocks read it: widened, and zero of its sign where it is
// subnormal. On x86 the blocks' mode flushes such singles on reading (and
// derived in that mode, none is ever made); WebAssembly has no such mode.
double asRead(float v) { return std::fabs(v) < FLT_MIN ? std::copysign(0.0, double(v)) : double(v); }

void deriveFilters(DelayNetwork& network, const SharedParameters& parameters, std::int32_t sampleRate,
                   bool keepCombMemories) {
    double a = double(sliderRange(parameters.get(Parameter::Lowpass))) * FixedPointUnit;
    double b = 1.0 - a;
    double time = double(sliderRange(parameters.get(Parameter::Time)));
    float reverbTime = float(double(0.01f) + double(0.00125f) * time);  // seconds
    float rate = float(std::max<std::int32_t>(sampleRate, 1));          // frames per second

    for (int i = 0; i < CombCount; ++i) {
        double g = passGain(combDelays[i], rate, combTimeFactors[i], reverbTime);
        network.combs[i].feedback = float(g * b);
        network.combs[i].damping = float(a);
        if (!keepCombMemories) network.combs[i].state = 0.0f;
        network.read.combFeedback[i] = asRead(network.combs[i].feedback);
        network.read.combDamping[i] = asRead(network.combs[i].damping);
    }
    for (int j = 0; j < AllpassCount; ++j) {
        network.allpasses[j].allpassGain = float(passGain(allpassDelays[j], rate, allpassTimeFactors[j], reverbTime));
        network.read.allpassGain[j] = asRead(network.allpasses[j].allpassGain);
    }
}

}  // namespace

void deriveCoefficients(DelayNetwork& network, SharedParameters& parameters, std::int32_t sampleRate,
                        bool keepCombMemories) {
    std::uint32_t taken = parameters.takeChanges();
    if (taken == 0) return;

    if (taken & (DirtyTime | DirtyLowpass)) deriveFilters(network, parameters, sampleRate, keepCombMemories);
    if (taken & DirtyAmount) {
        double amount = double(parameters.get(Parameter::Amount));
        double level = ((amount * FixedPointUnit) * 60.0 - 60.0) * 0.05;  // dB / 20
        network.wetGain = finiteSingle(powerOfTen(level));
        network.read.wetGain = asRead(network.wetGain);
    }
    if (taken & DirtyGain) {
        network.outputGain = float(double(parameters.get(Parameter::Gain)) * FixedPointUnit);
        network.read.outputGain = asRead(network.outputGain);
    }
}
