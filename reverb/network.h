// The delay network: six feedback combs with a one-pole lowpass in each
// feedback path, in parallel, into five allpasses in series. All eleven lines
// live back to back in one allocation.
//
// Audio thread only: buildNetwork (at prepare) and processBlock (per block)
// never run at the same time, so nothing here is locked.
#pragma once

#include "reverb/parameters.h"

#include <cstdint>

// The part of the host's audio format the engine reads, taken afresh at
// every call.
struct AudioFormat {
    std::int32_t sampleRate;   // frames per second
    std::int32_t channels;     // 1 = mono, anything else = two interleaved
    std::int32_t blockFrames;  // frames per block
};

struct CombLine {
    std::int32_t offset;  // first cell in delayMemory
    std::int32_t length;  // cells = delay in frames
    float* cursor;        // cell the next frame reads, then overwrites
    float feedback;
    float damping;
    float state;          // lowpass memory, stored once per block
};

struct AllpassLine {
    std::int32_t offset;
    std::int32_t length;
    float* cursor;
    float allpassGain;
};

extern CombLine combLines[CombCount];
extern AllpassLine allpassLines[AllpassCount];
extern float* delayMemory;             // all lines, combs first; null until built
extern std::int32_t delayMemoryLength;  // cells in delayMemory
extern float* wetBuffer;               // one wet value per frame
extern std::int32_t wetBufferCells;    // room in wetBuffer; 0 when there is no network

// Which compiled form of the block kernel processBlock runs. buildNetwork
// sets the fastest one the processor and the system support; tests may pick
// another afterwards. Every form gives identical output.
enum KernelPath : std::int32_t { KernelBaseline = 0, KernelAvx2 = 1 };
extern KernelPath kernelPath;
KernelPath fastestKernelPath();

// Replaces both buffers, lays out and empties the lines, marks every
// parameter changed and derives all coefficients. A format with fewer than
// one channel or frame, or buffers that cannot be had, leave no network:
// later blocks pass through unchanged until a prepare succeeds.
void buildNetwork(const AudioFormat& format);

// Reverberates one block of 16-bit PCM in place: blockFrames frames, one
// sample each when channels is 1, otherwise two interleaved. Without a
// network, or with channels or blockFrames below 1, the block is left as it
// is. A block larger than the wet buffer is processed in pieces that fit.
// On x86 the block runs with subnormal results flushed to zero (and
// subnormal operands read as zero), rounding to nearest and every exception
// masked; the caller's MXCSR is restored on return. A decaying tail thus
// reaches exact zero instead of lingering at subnormal values, which cost
// many processors dearly on every block of silence.
void processBlock(const AudioFormat& format, std::int16_t* samples);
