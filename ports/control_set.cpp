#include "ports/control_set.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char StateMagic[4] = {'Q', 'L', 'X', 'R'};
constexpr double SilentBelow = 1.0 / 16777216;  // 2^-24 of full scale, quillox's silence

}  // namespace

void controlText(std::uint32_t k, double value, bool withUnit, char* text, std::size_t size) {
    const ControlInfo c = controlInfo(int(k));
    if (c.levels != nullptr) {
        const double level = std::round(std::clamp(value, c.minimum, c.maximum));
        std::snprintf(text, size, "%s", c.levels[int(level - c.minimum)]);
    } else if (withUnit) {
        std::snprintf(text, size, "%.6g %s", value, unitInfo(c.unit).symbol);
    } else {
        std::snprintf(text, size, "%.6g", value);
    }
}

bool controlFromText(std::uint32_t k, const char* text, double* value) {
    const ControlInfo c = controlInfo(int(k));
    for (int level = 0; c.levels != nullptr && level <= int(c.maximum - c.minimum); ++level) {
        if (std::strcmp(text, c.levels[level]) == 0) {
            *value = c.minimum + level;
            return true;
        }
    }
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

ControlSet::ControlSet() {
    for (int k = 0; k < ControlCount; ++k)
        values_[k].store(float(controlInfo(k).defaultValue), std::memory_order_relaxed);
}

bool ControlSet::set(std::uint32_t k, double value) {
    if (k >= std::uint32_t(ControlCount)) return false;
    if (std::isnan(value)) return true;
    const ControlInfo c = controlInfo(int(k));
    values_[k].store(float(std::clamp(value, c.minimum, c.maximum)), std::memory_order_relaxed);
    return true;
}

void ControlSet::copyTo(float (&ports)[ControlCount]) const {
    for (int k = 0; k < ControlCount; ++k) ports[k] = value(std::uint32_t(k));
}

ReverbSettings ControlSet::settings() const {
    ReverbSettings s;
    for (int k = 0; k < ParameterCount; ++k)
        s.values[k] = sliderFromUnit(Parameter(k), double(value(std::uint32_t(k))));
    return s;
}

// The slowest mode of a comb: its one-pole lowpass (memory `damping`) in
// the feedback path of a line of `delay` frames holds low frequencies
// longer than the pass gain g alone. The mode's radius r solves
// r^(delay-1) (r - damping) = g (1 - damping), between damping and 1.
double slowestRadius(double delay, double pass, double damping) {
    double lo = damping, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double r = (lo + hi) / 2.0;
        (std::pow(r, delay - 1.0) * (r - damping) < pass * (1.0 - damping) ? lo : hi) = r;
    }
    return hi;
}

// Gain of one pass through a line of `delay` frames for a 60 dB fall in
// `fall` seconds.
double passGain(double delay, double rate, double fall) { return std::pow(10.0, -3.0 * delay / rate / fall); }

// Each comb's output starts at most at the level full-scale input held
// still builds in it (1 / (1 - g)), all of them in phase, through the wet
// level and the output gain, and falls with its slowest mode to the silence
// level. The allpasses after the combs ring faster than any comb, but at a
// comb's mode (a real radius r inside the unit circle) each multiplies it
// by (r^-L - g) / (1 - g r^-L), far above 1 for long times. The slowest
// comb sets the tail; one comb line more covers the lines' own delay.
std::uint32_t ControlSet::tailFrames(double sampleRate) const {
    const ReverbSettings s = settings();
    const double rate = std::max(sampleRate, 1.0);
    const double time = unitValue(Parameter::Time, s.time());  // seconds
    const double wet = std::pow(10.0, unitValue(Parameter::Amount, s.amount()) / 20.0);
    const double gain = unitValue(Parameter::Gain, s.gain()) / 100.0;
    const double damping = double(std::clamp(s.lowpass(), 0, SliderMax)) / SliderMax;
    const int combs = combsPerQuality[qualityRow(s.quality())];
    const int allpasses = allpassesPerQuality[qualityRow(s.quality())];
    double frames = 0.0;
    for (int i = 0; i < combs; ++i) {
        const double delay = double(combDelays[i]);
        const double pass = passGain(delay, rate, double(combTimeFactors[i]) * time);
        const double radius = slowestRadius(delay, pass, damping);
        double start = double(combs) * wet * gain / (1.0 - pass);
        for (int j = 0; j < allpasses; ++j) {
            const double g = passGain(double(allpassDelays[j]), rate, double(allpassTimeFactors[j]) * time);
            const double back = std::pow(radius, -double(allpassDelays[j]));  // r^-L
            start *= (back - g) / std::max(1.0 - g * back, 1e-12);
        }
        if (start > SilentBelow) frames = std::max(frames, std::log(SilentBelow / start) / std::log(radius));
    }
    frames += double(combDelays[CombCount - 1]);
    return std::uint32_t(std::min(frames, LongestTailSeconds * rate));
}

void ControlSet::save(std::uint8_t (&bytes)[StateBytes]) const {
    std::memcpy(bytes, StateMagic, sizeof StateMagic);
    bytes[4] = StateVersion;
    bytes[5] = std::uint8_t(ControlCount);
    for (int k = 0; k < ControlCount; ++k) {
        const float v = value(std::uint32_t(k));
        std::uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) bytes[6 + 4 * k + b] = std::uint8_t(bits >> (8 * b));
    }
}

bool ControlSet::load(const std::uint8_t* bytes, std::size_t length) {
    if (length < 6 || std::memcmp(bytes, StateMagic, sizeof StateMagic) != 0 || bytes[4] == 0) return false;
    const std::size_t count = bytes[5];
    if (length < 6 + 4 * count) return false;
    double loaded[ControlCount];
    for (int k = 0; k < ControlCount; ++k) loaded[k] = controlInfo(k).defaultValue;
    for (std::size_t k = 0; k < count && k < std::size_t(ControlCount); ++k) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= std::uint32_t(bytes[6 + 4 * k + b]) << (8 * b);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value)) return false;
        loaded[k] = double(value);
    }
    for (int k = 0; k < ControlCount; ++k) set(std::uint32_t(k), loaded[k]);
    return true;
}
