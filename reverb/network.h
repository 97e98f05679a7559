// The delay network: six feedback combs with a one-pole lowpass in each
// feedback path, in parallel, into five allpasses in series. All eleven lines
// live back to back in one allocation, combs first.
//
// Audio thread only: the engine's prepare lays it out and its process runs
// it; the two never run at the same time, so nothing here is locked.
#pragma once

#include "reverb/parameters.h"

#include <array>
#include <cstdint>

struct CombLine {
    std::int32_t offset;  // first cell in the delay memory
    std::int32_t length;  // cells = delay in frames
    float* cursor;        // cell the next frame reads, then overwrites
    float feedback;
    float damping;
    float state;  // lowpass memory, stored once per piece
};

struct AllpassLine {
    std::int32_t offset;
    std::int32_t length;
    float* cursor;
    float allpassGain;
};

// Line layout, fixed by the tuning tables: every line as long as its delay,
// combs first, each in index order.
struct LineLayout {
    std::array<std::int32_t, CombCount> combOffsets;
    std::array<std::int32_t, AllpassCount> allpassOffsets;
    std::int32_t cells;
};
constexpr LineLayout lineLayout() {
    LineLayout layout{};
    std::int32_t position = 0;
    for (int i = 0; i < CombCount; ++i) {
        layout.combOffsets[i] = position;
        position += std::int32_t(combDelays[i]);
    }
    for (int j = 0; j < AllpassCount; ++j) {
        layout.allpassOffsets[j] = position;
        position += std::int32_t(allpassDelays[j]);
    }
    layout.cells = position;
    return layout;
}
inline constexpr LineLayout networkLayout = lineLayout();
inline constexpr std::int32_t delayMemoryLength = networkLayout.cells;
static_assert(delayMemoryLength == 10579);
// Cells allocated past the last line: the allpass groups of a short piece
// that lie past their line's end (up to 31 cells past it) read and write
// them back as they were.
inline constexpr std::int32_t delayMemorySlack = 32;

// The coefficients as the blocks read them: each single widened to double,
// zero where it is subnormal (the blocks' mode reads such a single as zero),
// combs in lanes 0-5 of vectors that load whole. Derived with the singles.
struct ReadCoefficients {
    double combFeedback[8];
    double combDamping[8];
    double allpassGain[AllpassCount];
    double wetGain;
    double outputGain;
};

struct DelayNetwork {
    CombLine combs[CombCount] = {};
    AllpassLine allpasses[AllpassCount] = {};
    float* cells = nullptr;     // delayMemoryLength cells; null until built
    float* wet = nullptr;       // one wet value per frame of a piece
    std::int32_t wetCells = 0;  // room in wet; 0 when there is no network
    // Frames before the first of the running combs' cursors reaches its
    // line's end, for combRoomCombs combs (0: not known, found again).
    std::int32_t combRoom = 0;
    std::int32_t combRoomCombs = 0;
    float wetGain = 0.0f;     // level of the wet signal
    float outputGain = 0.0f;  // scale of dry plus wet
    ReadCoefficients read = {};
};
