// The five user parameters, declared once: settings-file key, symbol, name,
// description, default, range, change bit and the unit a person reads them
// in. The settings file, the dialog, the command-line host's help and units,
// the Linux plug-ins' ports (their LV2 description is written from it at
// build time) and the tests all read this table.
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

// How a unit is written after a number ("dB") and named in words; a level
// is a bare whole number and has neither.
struct UnitInfo {
    const char* symbol;
    const char* word;
};
inline constexpr UnitInfo unitTable[] = {{"dB", "decibels"}, {"s", "seconds"}, {"%", "percent"}, {"", ""}};
static_assert(sizeof unitTable / sizeof unitTable[0] == int(Unit::Level) + 1, "one row per unit");
constexpr const UnitInfo& unitInfo(Unit u) { return unitTable[int(u)]; }

// Names of the quality levels, low to high.
inline constexpr const char* qualityLevels[] = {"Low", "Medium", "High"};
static_assert(sizeof qualityLevels / sizeof qualityLevels[0] == QualityHigh - QualityLow + 1);

struct ParameterInfo {
    Parameter id;
    const char* key;          // settings-file key
    const char* symbol;       // port and option name
    const char* name;         // what a person calls it
    const char* description;  // one line: what it does, without the unit
    std::int32_t defaultValue;
    std::int32_t minimum = 0, maximum = SliderMax;  // the range the dialog sets
    std::uint32_t bit = 0;                          // change bit; 0 for quality
    Unit unit = Unit::Level;
    double unitAtZero = 0.0;              // the value in its unit at slider 0
    double unitPerStep = 1.0;             // and per slider step (exact binary fractions)
    const char* const* levels = nullptr;  // names of the steps minimum..maximum, or null
    bool changeClicks = false;            // a change is heard as a click
};

inline constexpr ParameterInfo parameterTable[ParameterCount] = {
    {.id = Parameter::Amount,
     .key = "RevAmount",
     .symbol = "amount",
     .name = "Amount",
     .description = "wet level, how loud the reverberation is",
     .defaultValue = 8192,
     .bit = DirtyAmount,
     .unit = Unit::Decibels,
     .unitAtZero = -60.0,
     .unitPerStep = 60.0 / SliderMax},
    {.id = Parameter::Time,
     .key = "RevTime",
     .symbol = "time",
     .name = "Time",
     .description = "reverb time, how long the echoes last",
     .defaultValue = 6767,
     .bit = DirtyTime,
     .unit = Unit::Seconds,
     .unitAtZero = 0.01,
     .unitPerStep = 0.00125},
    {.id = Parameter::Lowpass,
     .key = "RevLowpass",
     .symbol = "lowpass",
     .name = "Lowpass",
     .description = "damping of the echoes, higher is darker",
     .defaultValue = 5000,
     .bit = DirtyLowpass,
     .unit = Unit::Percent,
     .unitPerStep = 100.0 / SliderMax},
    {.id = Parameter::Gain,
     .key = "RevGain",
     .symbol = "gain",
     .name = "Gain",
     .description = "output gain of dry plus wet",
     .defaultValue = 13297,
     .bit = DirtyGain,
     .unit = Unit::Percent,
     .unitPerStep = 100.0 / SliderMax},
    // Another quality resizes the network at once: the tail's echoes change.
    {.id = Parameter::Quality,
     .key = "RevQuality",
     .symbol = "quality",
     .name = "Quality",
     .description = "size of the network, low (2 combs, 1 allpass), medium (4, 2) or high (6, 5)",
     .defaultValue = QualityHigh,
     .minimum = QualityLow,
     .maximum = QualityHigh,
     .bit = 0,
     .unit = Unit::Level,
     .unitPerStep = 1.0,
     .levels = qualityLevels,
     .changeClicks = true},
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
