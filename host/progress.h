// The progress line drawn on a terminal while a file renders.
#pragma once

#include <cstdint>
#include <string>

struct ProgressState {
    std::int64_t done = 0;   // frames rendered, input and tail
    std::int64_t total = 0;  // frames at most (input and the tail bound); 0 when unknown
    bool tail = false;       // past the input
    double elapsed = 0;      // seconds since the render began
};

// One line of at most columns - 1 characters (a full last column would
// wrap): a bar, the share done, the time elapsed and an estimate of the
// time left, shedding the estimate and then the bar where the terminal is
// narrow; frames done instead of a bar when the length is unknown.
std::string progressLine(const ProgressState& s, int columns);

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clockTime(double seconds);
