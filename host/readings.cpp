/*
 * Parses numeric arguments in three readers that share one order: trim the text, read the number,
 * check any unit, then check the limits. A failure at any step goes through refuse, which puts the
 * permitted range in the message. Callers test error before they use value.
 */
#include "host/readings.h"

#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// Quotes the argument as the caller passed it, untrimmed; the 0 returned beside the message is
// only a filler.
NumberReading refuse(std::string_view text, const char* why, const std::string& range) {
    std::string message(1, '\'');
    message.append(text).append("' ").append(why).append(": give ").append(range);
    return {0, message};
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

}  // namespace

NumberReading readWhole(std::string_view text, std::int64_t low, std::int64_t high) {
    const std::string range = std::to_string(low) + ".." + std::to_string(high);
    std::string_view s = text::trimmed(text);
    // std::from_chars takes no leading plus, so one is dropped here; a lone + stays and is refused
    // as not a number.
    if (s.size() > 1 && s[0] == '+') s.remove_prefix(1);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec == std::errc::result_out_of_range) return refuse(text, "is out of range", range);
    // A parse that stops early is refused too: 12abc yields 12 with end at the a.
    if (ec != std::errc() || end != s.data() + s.size()) return refuse(text, "is not a number", range);
    if (value < low || value > high) return refuse(text, "is out of range", range);
    return {double(value), {}};
}

NumberReading readSeconds(std::string_view text, double maxSeconds) {
    const std::string range = "0.." + number(maxSeconds) + " s (e.g. 1.5s, 800ms)";
    double value = 0;
    std::string_view unit;
    bool overflow = false;
    if (!text::leadingNumber(text::trimmed(text), value, unit, overflow))
        return refuse(text, overflow ? "is out of range" : "is not a number", range);
    // Milliseconds become seconds before the limit is checked, so 800ms is compared as 0.8.
    if (text::sameName(unit, "ms"))
        value /= 1000;
    else if (!unit.empty() && !text::sameName(unit, "s"))
        return refuse(text, "has an unknown unit", range);
    if (value < 0 || value > maxSeconds) return refuse(text, "is out of range", range);
    return {value, {}};
}

NumberReading readPercent(std::string_view text, double low, double high) {
    const std::string range = number(low) + ".." + number(high) + " %";
    double value = 0;
    std::string_view unit;
    bool overflow = false;
    if (!text::leadingNumber(text::trimmed(text), value, unit, overflow))
        return refuse(text, overflow ? "is out of range" : "is not a number", range);
    // The result stays in percent: 50 and 50% both give 50, not 0.5.
    if (!unit.empty() && unit != "%") return refuse(text, "has an unknown unit", range);
    if (value < low || value > high) return refuse(text, "is out of range", range);
    return {value, {}};
}
