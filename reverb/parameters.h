// The five user parameters, declared once: settings-file key, default,
// range, change bit and the unit a person reads them in. The settings file,
// the dialog, the command-line host, the Linux plug-ins' ports and the tests
// all read this table.
#pragma once

#include <array>
#include <cstdint>

enum class Parameter : int { Amount, Time, Lowpass, Gain, Quality };
inline constexpr int ParameterCount = 5;

enum Quality : std::int32_t { QualityLow = 0, QualityMedium = 1, QualityHigh = 2 };

// The change set's bits: one per derived group. A quality change needs no
// derivation (the block processing reads it directly) and has none.
inline constexpr std::uint32_t DirtyAmount = 1;
inline constexpr std::uint32_t DirtyTime = 2;
inline constexpr std::uint32_t DirtyLowpass = 4;
inline constexpr std::uint32_t DirtyGain = 8;
inline constexpr std::uint32_t DirtyAll = 0xFFFFFFFFu;

// Fixed point: 16384 stands for 1.0 (amount, lowpass, gain).
inline constexpr std::int32_t SliderMax = 16384;

enum class Unit { Decibels, Seconds, Percent, Level };

struct ParameterInfo {
    Parameter id;
    const char* key;       // settings-file key
    const char* symbol;    // port and option name
    const char* name;      // what a person calls it
    std::int32_t defaultValue;
    std::int32_t minimum, maximum;  // the range the dialog sets
    std::uint32_t bit;              // change bit; 0 for quality
    Unit unit;
    double unitAtZero;   // the value in its unit at slider 0
    double unitPerStep;  // and per slider step (exact binary fractions)
};

inline constexpr ParameterInfo parameterTable[ParameterCount] = {
    {Parameter::Amount, "RevAmount", "amount", "Amount", 8192, 0, SliderMax, DirtyAmount, Unit::Decibels, -60.0,
     60.0 / SliderMax},
    {Parameter::Time, "RevTime", "time", "Time", 6767, 0, SliderMax, DirtyTime, Unit::Seconds, 0.01, 0.00125},
    {Parameter::Lowpass, "RevLowpass", "lowpass", "Lowpass", 5000, 0, SliderMax, DirtyLowpass, Unit::Percent, 0.0,
     100.0 / SliderMax},
    {Parameter::Gain, "RevGain", "gain", "Gain", 13297, 0, SliderMax, DirtyGain, Unit::Percent, 0.0,
     100.0 / SliderMax},
    {Parameter::Quality, "RevQuality", "quality", "Quality", QualityHigh, QualityLow, QualityHigh, 0, Unit::Level,
     0.0, 1.0},
};

constexpr const ParameterInfo& infoOf(Parameter p) { return parameterTable[int(p)]; }

// The five values as plain integers, in table order: indexed by Parameter,
// or by name. One array, so that any index is reached within it (and the
// whole type is usable in constant expressions).
struct ReverbSettings {
    std::array<std::int32_t, ParameterCount> values = [] {
        std::array<std::int32_t, ParameterCount> v{};
        for (int k = 0; k < ParameterCount; ++k) v[k] = parameterTable[k].defaultValue;
        return v;
    }();

    constexpr std::int32_t& operator[](Parameter p) { return values[int(p)]; }
    constexpr std::int32_t operator[](Parameter p) const { return values[int(p)]; }

    constexpr std::int32_t& amount() { return values[int(Parameter::Amount)]; }
    constexpr std::int32_t& time() { return values[int(Parameter::Time)]; }
    constexpr std::int32_t& lowpass() { return values[int(Parameter::Lowpass)]; }
    constexpr std::int32_t& gain() { return values[int(Parameter::Gain)]; }
    constexpr std::int32_t& quality() { return values[int(Parameter::Quality)]; }
    constexpr std::int32_t amount() const { return values[int(Parameter::Amount)]; }
    constexpr std::int32_t time() const { return values[int(Parameter::Time)]; }
    constexpr std::int32_t lowpass() const { return values[int(Parameter::Lowpass)]; }
    constexpr std::int32_t gain() const { return values[int(Parameter::Gain)]; }
    constexpr std::int32_t quality() const { return values[int(Parameter::Quality)]; }

    friend constexpr bool operator==(const ReverbSettings&, const ReverbSettings&) = default;
};
static_assert(sizeof(ReverbSettings) == ParameterCount * sizeof(std::int32_t));

// A slider value in its parameter's unit (dB, seconds, percent, level).
constexpr double unitValue(Parameter p, std::int32_t slider) {
    return infoOf(p).unitAtZero + infoOf(p).unitPerStep * double(slider);
}

// The slider step nearest to a value in the parameter's unit, clamped into
// the range; NaN gives the default.
std::int32_t sliderFromUnit(Parameter p, double value);

// Tuning tables; delays in frames, the same at every sample rate.
inline constexpr int CombCount = 6;
inline constexpr int AllpassCount = 5;
inline constexpr float combDelays[CombCount] = {1237, 1381, 1607, 1777, 1949, 2063};
inline constexpr float combTimeFactors[CombCount] = {0.822f, 0.802f, 0.773f, 0.753f, 0.753f, 0.753f};
inline constexpr float allpassDelays[AllpassCount] = {307, 97, 71, 53, 37};
inline constexpr float allpassTimeFactors[AllpassCount] = {0.7f, 0.7f, 0.7f, 0.7f, 0.7f};
inline constexpr std::int32_t combsPerQuality[3] = {2, 4, 6};
inline constexpr std::int32_t allpassesPerQuality[3] = {1, 2, 5};

// Row of the quality tables for any stored quality: a hand-edited settings
// file can hold any integer, and the nearest level is the least surprise.
constexpr int qualityRow(std::int32_t quality) {
    return quality < QualityLow ? QualityLow : (quality > QualityHigh ? QualityHigh : quality);
}
