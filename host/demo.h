// The built-in demonstration signal: percussive hits, then a chord.
#pragma once

#include <cstdint>
#include <vector>

inline constexpr std::int32_t DemoRate = 44100;  // frames per second
inline constexpr std::int32_t DemoChannels = 2;

// About three and a half seconds of interleaved stereo 16-bit PCM, the same
// on every call and every machine, peaking near -4 dBFS.
std::vector<std::int16_t> demoSignal();
