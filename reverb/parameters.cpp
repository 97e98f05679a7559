#include "reverb/parameters.h"

#include "reverb/exponential.h"
#include "reverb/network.h"

#include <algorithm>
#include <cfloat>

constinit ReverbSettings reverbSettings = {DefaultAmount, DefaultTime, DefaultLowpass, DefaultGain, DefaultQuality};
constinit DirtySet dirtySet{0};

constinit float wetGain = 0.0f;
constinit float outputGain = 0.0f;

namespace {

// ln(0.001) as the tuning was made: a 60 dB fall, slightly rounded.
constexpr double DecayExponent = -6.9078;
constexpr double FixedPointUnit = 1.0 / 16384.0;  // 2^-14

// Time and lowpass outside the slider range only come from a hand-edited
// settings file; clamped there, reverbTime stays positive and every pass
// gain below 1, so the network cannot blow up.
std::int32_t sliderRange(std::int32_t value) { return std::clamp<std::int32_t>(value, 0, 16384); }

// Gain of one pass through a line of `delay` frames for a 60 dB fall in
// `factor` * reverbTime seconds, in the order the tuning was computed.
double passGain(float delay, float rate, float factor, float reverbTime) {
    double x = ((double(delay) / double(rate)) * DecayExponent) / (double(factor) * double(reverbTime));
    return exponential(x);
}

// Rounds to single precision without leaving the finite range: an amount far
// beyond the slider range would otherwise make the wet level infinite.
float finiteSingle(double value) { return float(std::clamp(value, -double(FLT_MAX), double(FLT_MAX))); }

void deriveFilters(std::int32_t sampleRate) {
    double a = double(sliderRange(reverbSettings.lowpass.load(std::memory_order_relaxed))) * FixedPointUnit;
    double b = 1.0 - a;
    double time = double(sliderRange(reverbSettings.time.load(std::memory_order_relaxed)));
    float reverbTime = float(double(0.01f) + double(0.00125f) * time);  // seconds
    float rate = float(std::max<std::int32_t>(sampleRate, 1));          // frames per second

    for (int i = 0; i < CombCount; ++i) {
        double g = passGain(combDelays[i], rate, combTimeFactors[i], reverbTime);
        combLines[i].feedback = float(g * b);
        combLines[i].damping = float(a);
        combLines[i].state = 0.0f;
    }
    for (int j = 0; j < AllpassCount; ++j)
        allpassLines[j].allpassGain = float(passGain(allpassDelays[j], rate, allpassTimeFactors[j], reverbTime));
}

}  // namespace

void deriveCoefficients(std::int32_t sampleRate) {
    std::uint32_t taken = dirtySet.exchange(0, std::memory_order_acquire);
    if (taken == 0) return;

    if (taken & (DirtyTime | DirtyLowpass)) deriveFilters(sampleRate);

    if (taken & DirtyAmount) {
        double amount = double(reverbSettings.amount.load(std::memory_order_relaxed));
        double level = ((amount * FixedPointUnit) * 60.0 - 60.0) * 0.05;  // dB / 20
        wetGain = finiteSingle(powerOfTen(level));
    }
    if (taken & DirtyGain)
        outputGain = float(double(reverbSettings.gain.load(std::memory_order_relaxed)) * FixedPointUnit);
}
