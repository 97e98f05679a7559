/*
 * Converts between typed text and the integers the sliders and the quality store, in both
 * directions, and words the messages around them. Ranges, units and defaults come from the
 * parameter table through infoOf and unitValue, so readings, refusals and help agree. Nothing is
 * thrown here for bad text: it comes back as a Reading whose error is filled. The functions share
 * no mutable state and need no order of calls.
 */
#include "host/units.h"

#include "platform/text.h"

#include <cmath>
#include <cstdio>

namespace {

// Spellings a unit may be written in besides its own symbol (the
// parameter table's), with their factor to it.
struct Spelling {
    const char* name;
    Unit unit;
    // Must not be 0, which readKnob keeps as its mark for an unknown unit.
    double toBase;
};
constexpr Spelling scaledSpellings[] = {{"ms", Unit::Seconds, 0.001}};

// The knob's unit as the messages print it.
const char* shownUnit(Knob knob) { return unitInfo(infoOf(parameterOf(knob)).unit).symbol; }

// The accepted values, as the messages print them: "-60..0 dB or 0..16384".
std::string rangeText(Knob knob) {
    const ParameterInfo& info = infoOf(parameterOf(knob));
    char text[96];
    std::snprintf(text, sizeof text, "%g..%g %s or %d..%d", unitValue(info.id, info.minimum),
                  unitValue(info.id, info.maximum), shownUnit(knob), info.minimum, info.maximum);
    return text;
}

// The value returned is 0, itself a legal slider position, so callers have to test error and not
// value.
Reading refuse(std::string_view text, const char* why, Knob knob) {
    std::string message(1, '\'');  // built by appending: GCC 12 misreads "x" + string&&
    message.append(text).append("' ").append(why).append(": give ").append(rangeText(knob));
    return {0, message};
}

}  // namespace

Reading readKnob(Knob knob, std::string_view text) {
    double number = 0;
    std::string_view unit;
    bool overflow = false;
    if (!text::leadingNumber(text::trimmed(text), number, unit, overflow))
        return refuse(text, overflow ? "is out of range" : "is not a number", knob);

    if (unit.empty()) {
        // A bare number is a slider position, which is whole.
        if (number != std::floor(number)) return refuse(text, "needs a unit", knob);
        // Checked before the cast, since converting a double that does not fit in 32 bits is
        // undefined.
        if (number < 0 || number > SliderMax) return refuse(text, "is out of range", knob);
        return {std::int32_t(number), {}};
    }
    const ParameterInfo& info = infoOf(parameterOf(knob));
    const double low = unitValue(info.id, info.minimum), high = unitValue(info.id, info.maximum);
    // For time, "800ms" misses the symbol, then matches the scaled spelling: 800 * 0.001 = 0.8 s,
    // which is slider 632. Comparing u.unit as well keeps "ms" from being accepted by a knob that
    // is not in seconds.
    double toBase = text::sameName(unit, unitInfo(info.unit).symbol) ? 1.0 : 0.0;
    for (const Spelling& u : scaledSpellings)
        if (u.unit == info.unit && text::sameName(unit, u.name)) toBase = u.toBase;
    if (toBase == 0.0) return refuse(text, "has an unknown unit", knob);
    double base = number * toBase;
    // A little slack so that the printed ends (20.49 s) are accepted.
    double slack = 1e-9 * (high - low);
    if (base < low - slack || base > high + slack) return refuse(text, "is out of range", knob);
    return {sliderFromUnit(info.id, base), {}};
}

Reading readQuality(std::string_view text) {
    static const char* const names[] = {"low", "medium", "high"};
    std::string_view s = text::trimmed(text);
    // The level doubles as index into names, so the two must stay in the same order. A digit
    // counts only when alone: "01" is refused.
    for (std::int32_t q = QualityLow; q <= QualityHigh; ++q)
        if (text::sameName(s, names[q]) || (s.size() == 1 && s[0] == char('0' + q))) return {q, {}};
    std::string message(1, '\'');
    message.append(text).append("' is no quality: give low, medium or high (or 0, 1, 2)");
    return {0, message};
}

double amountDecibels(std::int32_t amount) { return unitValue(Parameter::Amount, amount); }
double timeSeconds(std::int32_t time) { return unitValue(Parameter::Time, time); }
// Gain has the same fixed point and percent range as lowpass, so the one table entry can serve
// both: 8192 gives 50.
double percent(std::int32_t value) { return unitValue(Parameter::Lowpass, value); }

const char* qualityName(std::int32_t quality) {
    switch (qualityRow(quality)) {
        case QualityLow: return "low";
        case QualityMedium: return "medium";
        default: return "high";
    }
}

std::string knobHelp(Knob knob) {
    const ParameterInfo& info = infoOf(parameterOf(knob));
    // Any unit other than decibels and seconds gets the percent example.
    const char* example = info.unit == Unit::Decibels ? "-24dB" : info.unit == Unit::Seconds ? "3.5s, 800ms" : "30%";
    const char* unit = shownUnit(knob);
    char text[240];
    // snprintf cuts a text that outgrows the buffer, and the default at the end would go first.
    std::snprintf(text, sizeof text, "%s: %g..%g %s (e.g. %s) or slider %d..%d; default %.3g %s (%d)", info.description,
                  unitValue(info.id, info.minimum), unitValue(info.id, info.maximum), unit, example, info.minimum,
                  info.maximum, unitValue(info.id, info.defaultValue), unit, info.defaultValue);
    return text;
}

std::string bareNumberWarning(Knob knob, std::string_view text) {
    Reading asSlider = readKnob(knob, text);
    // Refused text already has its error from readKnob, so no warning is added.
    if (!asSlider.error.empty()) return {};
    double number = 0;
    std::string_view after;
    bool overflow = false;
    if (!text::leadingNumber(text::trimmed(text), number, after, overflow) || !after.empty()) return {};  // a unit
    const ParameterInfo& info = infoOf(parameterOf(knob));
    // The same digits taken as a unit value; a bare number was whole, so the integer lost nothing.
    // For amount only 0 gets past the range test below.
    const double inUnit = double(asSlider.value);
    const double low = unitValue(info.id, info.minimum), high = unitValue(info.id, info.maximum);
    if (inUnit < low || inUnit > high) return {};  // no other reading
    const std::int32_t other = sliderFromUnit(info.id, inUnit);
    // Within a hundredth of the slider the two readings sound alike.
    if (std::abs(other - asSlider.value) * 100 <= info.maximum - info.minimum) return {};
    const char* unit = shownUnit(knob);
    char line[200];
    std::snprintf(line, sizeof line, "%d is slider step %d (%.3g %s); write %d%s for %d %s", asSlider.value,
                  asSlider.value, unitValue(info.id, asSlider.value), unit, asSlider.value, unit, asSlider.value, unit);
    return line;
}
