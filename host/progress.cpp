/*
 * Turns frame counts and elapsed seconds into text; nothing here prints or keeps state between
 * calls.
 */
#include "host/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::string clockTime(double seconds) {
    // Rounding comes before the split into fields, so 59.6 gives 1:00 and not 0:60; a negative
    // time counts as zero.
    long long s = std::llround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

std::string progressLine(const ProgressState& s, int columns) {
    const std::size_t room = std::size_t(std::max(columns - 1, 0));
    const std::string phase = s.tail ? " tail" : "";
    std::string line;
    if (s.total <= 0) {
        line = std::to_string(s.done) + " frames" + phase + ", " + clockTime(s.elapsed);
        return line.substr(0, room);
    }
    const double share = std::clamp(double(s.done) / double(s.total), 0.0, 1.0);
    char percent[8];
    std::snprintf(percent, sizeof percent, "%3d%%", int(share * 100));
    std::string text = std::string(percent) + phase + " " + clockTime(s.elapsed);
    std::string left;
    // Scales the elapsed time by what remains: 10 s at a share of 0.25 gives 10 * 0.75 / 0.25, so
    // 0:30 left. With no frames done this would divide by zero.
    if (s.done > 0 && share < 1) left = ", " + clockTime(s.elapsed * (1 - share) / share) + " left";
    if (text.size() + left.size() <= room) text += left;
    constexpr std::size_t SmallestBar = 5, LargestBar = 50;  // characters between the brackets
    if (text.size() + 3 + SmallestBar <= room) {
        // The 3 covers both brackets and the space: 80 columns and a text of 20 characters leave
        // 79 - 20 - 3 = 56, capped at 50.
        const std::size_t width = std::min(room - text.size() - 3, LargestBar);
        const std::size_t filled = std::size_t(share * double(width));
        line.assign(1, '[').append(filled, '#').append(width - filled, ' ').append("] ").append(text);
    } else {
        line = text;
    }
    return line.substr(0, room);
}
