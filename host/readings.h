// Numbers given on the command line other than the knobs: whole counts and
// durations, each refused with a one-line message that names the range.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Outcome of reading one number; `error` is empty on success.
struct NumberReading {
    double value = 0;
    std::string error;
};

// A whole number low..high. "12abc", "1.5", "nan" and overflow are refused.
NumberReading readWhole(std::string_view text, std::int64_t low, std::int64_t high);

// A duration 0..maxSeconds: a bare number of seconds, or with the unit s or
// ms (any letter case). NaN and infinities are refused.
NumberReading readSeconds(std::string_view text, double maxSeconds);

// A percentage low..high, with or without "%".
NumberReading readPercent(std::string_view text, double low, double high);
