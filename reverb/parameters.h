// The five user parameters, their change set, the tuning tables and the
// derivation that turns parameters into filter coefficients.
//
// Threads: the configuration dialog writes parameters and adds change bits
// while the audio thread processes blocks. They share only the parameter
// words and the change set; everything derived belongs to the audio thread.
#pragma once

#include <atomic>
#include <cstdint>

// Fixed-point parameters: 16384 stands for 1.0 (amount, lowpass, gain);
// time maps to 0.01 + 0.00125 * time seconds. Each field is one 32-bit word,
// stored and loaded whole; the dialog stores a field before it adds its bit.
struct ReverbSettings {
    std::atomic<std::int32_t> amount;   // wet level, 0 = -60 dB .. 16384 = 0 dB
    std::atomic<std::int32_t> time;     // reverberation time, see above
    std::atomic<std::int32_t> lowpass;  // feedback damping, 1/16384
    std::atomic<std::int32_t> gain;     // output gain, 1/16384
    std::atomic<std::int32_t> quality;  // QualityLow .. QualityHigh
};

static_assert(sizeof(std::atomic<std::int32_t>) == 4 && std::atomic<std::int32_t>::is_always_lock_free);
static_assert(sizeof(ReverbSettings) == 20);

inline constexpr std::int32_t DefaultAmount = 8192;
inline constexpr std::int32_t DefaultTime = 6767;
inline constexpr std::int32_t DefaultLowpass = 5000;
inline constexpr std::int32_t DefaultGain = 13297;
inline constexpr std::int32_t DefaultQuality = 2;

enum Quality : std::int32_t { QualityLow = 0, QualityMedium = 1, QualityHigh = 2 };

// The change set: one bit per derived group. Writers add bits with an atomic
// OR (release) after storing the field; the audio thread takes the whole set
// with one exchange (acquire) before it reads any field.
using DirtySet = std::atomic<std::uint32_t>;
inline constexpr std::uint32_t DirtyAmount = 1;
inline constexpr std::uint32_t DirtyTime = 2;
inline constexpr std::uint32_t DirtyLowpass = 4;
inline constexpr std::uint32_t DirtyGain = 8;
inline constexpr std::uint32_t DirtyAll = 0xFFFFFFFFu;

static_assert(sizeof(DirtySet) == 4 && DirtySet::is_always_lock_free);

extern ReverbSettings reverbSettings;
extern DirtySet dirtySet;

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

// Derived gains applied by the output stage; audio thread only.
extern float wetGain;
extern float outputGain;

// Audio thread only (prepare and process). Takes the change set, leaves it
// empty, and recomputes what it named: comb feedback, damping and state and
// the allpass gains for time or lowpass, wetGain for amount, outputGain for
// gain. Reads no buffer, so it may run before the network is laid out.
void deriveCoefficients(std::int32_t sampleRate);
