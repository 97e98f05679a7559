#include "host/units.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The same constants the plug-in derives its reverb time from.
constexpr double TimeOffset = 0.01;  // seconds at slider 0
constexpr double TimeStep = 0.00125;  // seconds per slider step
constexpr double AmountFloor = -60.0;  // dB at slider 0

struct Unit {
    const char* name;
    double toBase;  // factor to the knob's base unit
};

struct KnobUnits {
    Unit units[2];
    double low, high;  // accepted range in the base unit
    double (*toSlider)(double);
    const char* range;  // the accepted values, as the messages print them
};

double sliderFromDecibels(double dB) { return (dB - AmountFloor) / -AmountFloor * SliderMax; }
double sliderFromSeconds(double s) { return (s - TimeOffset) / TimeStep; }
double sliderFromPercent(double p) { return p / 100.0 * SliderMax; }

const KnobUnits& unitsOf(Knob knob) {
    static const KnobUnits amount{
        {{"db", 1.0}, {nullptr, 0}}, AmountFloor, 0.0, sliderFromDecibels, "-60..0 dB or 0..16384"};
    static const KnobUnits time{{{"s", 1.0}, {"ms", 0.001}},
                                TimeOffset,
                                TimeOffset + TimeStep * SliderMax,
                                sliderFromSeconds,
                                "0.01..20.49 s or 0..16384"};
    static const KnobUnits share{
        {{"%", 1.0}, {nullptr, 0}}, 0.0, 100.0, sliderFromPercent, "0..100 % or 0..16384"};
    switch (knob) {
    case Knob::Amount: return amount;
    case Knob::Time: return time;
    default: return share;
    }
}

bool sameLetters(std::string_view a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char c = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] - 'A' + 'a') : a[i];
        if (c != b[i]) return false;
    }
    return i == a.size() && b[i] == '\0';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

Reading refuse(std::string_view text, const char* why, Knob knob) {
    std::string message(1, '\'');  // built by appending: GCC 12 misreads "x" + string&&
    message.append(text).append("' ").append(why).append(": give ").append(unitsOf(knob).range);
    return {0, message};
}

}  // namespace

Reading readKnob(Knob knob, std::string_view text) {
    std::string_view s = trimmed(text);
    if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
    double number = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), number);
    if (ec == std::errc::result_out_of_range) return refuse(text, "is out of range", knob);
    if (ec != std::errc() || !std::isfinite(number)) return refuse(text, "is not a number", knob);
    std::string_view unit = trimmed(std::string_view(end, std::size_t(s.data() + s.size() - end)));

    if (unit.empty()) {
        // A bare number is a slider position, which is whole.
        if (number != std::floor(number)) return refuse(text, "needs a unit", knob);
        if (number < 0 || number > SliderMax) return refuse(text, "is out of range", knob);
        return {std::int32_t(number), {}};
    }
    const KnobUnits& k = unitsOf(knob);
    for (const Unit& u : k.units) {
        if (u.name == nullptr || !sameLetters(unit, u.name)) continue;
        double base = number * u.toBase;
        // A little slack so that the printed ends (20.49 s) are accepted.
        double slack = 1e-9 * (k.high - k.low);
        if (base < k.low - slack || base > k.high + slack) return refuse(text, "is out of range", knob);
        double slider = std::round(k.toSlider(base));
        if (slider < 0) slider = 0;
        if (slider > SliderMax) slider = SliderMax;
        return {std::int32_t(slider), {}};
    }
    return refuse(text, "has an unknown unit", knob);
}

Reading readQuality(std::string_view text) {
    static const char* const names[] = {"low", "medium", "high"};
    std::string_view s = trimmed(text);
    for (std::int32_t q = QualityLow; q <= QualityHigh; ++q)
        if (sameLetters(s, names[q]) || (s.size() == 1 && s[0] == char('0' + q))) return {q, {}};
    std::string message(1, '\'');
    message.append(text).append("' is no quality: give low, medium or high (or 0, 1, 2)");
    return {0, message};
}

double amountDecibels(std::int32_t amount) { return AmountFloor + -AmountFloor * amount / double(SliderMax); }
double timeSeconds(std::int32_t time) { return TimeOffset + TimeStep * time; }
double percent(std::int32_t value) { return 100.0 * value / double(SliderMax); }

const char* qualityName(std::int32_t quality) {
    switch (qualityRow(quality)) {
    case QualityLow: return "low";
    case QualityMedium: return "medium";
    default: return "high";
    }
}
