// What the user sees of a render: the progress line while it runs and the
// summary line at its end.
#pragma once

#include "host/render.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// A line on stderr for renders that take long enough to wonder about; only
// when `wanted` (on a terminal).
struct ProgressBar {
    bool wanted = false;
    std::int64_t total = 0;  // frames of input and tail at most; 0 when unknown
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    std::size_t drawn = 0;  // characters on the line

    void update(std::int64_t input, std::int64_t tail);
    void clear();
    // Also on the way out of an error, so its message starts a clean line.
    ~ProgressBar() { clear(); }
};

// "NAME: N frames, S s (T s of tail), peak P dBFS, C samples clipped", with
// the tail's cut, the input's samples beyond full scale and its non-finite
// samples replaced when there are.
void printSummary(std::FILE* to, const std::string& name, const RenderStats& s, std::int32_t rate,
                  std::int64_t tailBound, bool floatOutput, std::int64_t inputBeyond, std::int64_t inputNonFinite = 0);

// Checks that what went to stdout arrived: a full disk or a closed pipe
// must not pass for success. Returns `status`, or 1 when it did not.
int closeStandardOutput(int status);
