// Deterministic test signals and helpers shared by the tests.
#pragma once

#include "reverb/engine.h"

#include <cmath>
#include <cstdint>
#include <vector>

// An engine of a test's own, at the defaults, released when the test ends.
class TestEngine : public ReverbEngine {
public:
    TestEngine() = default;
    explicit TestEngine(const AudioFormat& format) { prepare(format); }
    ~TestEngine() { release(); }
    TestEngine(const TestEngine&) = delete;
    TestEngine& operator=(const TestEngine&) = delete;
};

// Puts back the parameters a freshly loaded module has, marking nothing.
inline void restoreDefaults(SharedParameters& parameters) {
    for (const ParameterInfo& p : parameterTable) parameters.assign(p.id, p.defaultValue);
}

// Full-scale white noise, the same on every run.
struct Noise {
    std::uint32_t state = 2463534242u;
    void fill(std::int16_t* s, std::size_t count) {
        for (std::size_t k = 0; k < count; ++k) {
            state ^= state << 13, state ^= state >> 17, state ^= state << 5;
            s[k] = std::int16_t(state >> 16);
        }
    }
};

// Every cell, comb state and derived gain of the network is finite.
inline bool networkFinite(const DelayNetwork& n) {
    for (std::int32_t k = 0; k < delayMemoryLength; ++k)
        if (!std::isfinite(n.cells[k])) return false;
    for (const CombLine& c : n.combs)
        if (!std::isfinite(c.state) || !std::isfinite(c.feedback)) return false;
    return std::isfinite(n.wetGain) && std::isfinite(n.outputGain);
}

// Music-like material: two tones, a decaying burst of noise every half
// second and full-scale clicks, so every stage and the limiter get work.
inline std::vector<std::int16_t> testSignal(int frames, int channels, int rate = 44100) {
    std::vector<std::int16_t> s(std::size_t(frames) * std::size_t(channels));
    std::uint32_t noise = 12345;
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = double(i) / rate;
        double burst = std::exp(-20.0 * std::fmod(t, 0.5)) * (double(int(noise >> 16) - 32768) / 32768.0);
        for (int c = 0; c < channels; ++c) {
            double v = 9000.0 * std::sin(2 * M_PI * (220.0 + 110.0 * c) * t) + 12000.0 * burst;
            if (i % 10007 == 0) v = c ? -32768.0 : 32767.0;
            s[std::size_t(i) * std::size_t(channels) + std::size_t(c)] =
                std::int16_t(std::lround(std::fmax(-32768.0, std::fmin(32767.0, v))));
        }
    }
    return s;
}

// 64-bit FNV-1a over the samples' little-endian bytes.
inline std::uint64_t checksum(const std::vector<std::int16_t>& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::int16_t v : s) {
        for (int b = 0; b < 2; ++b) {
            h ^= (std::uint16_t(v) >> (8 * b)) & 0xFFu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Decaying hits and noise in [-1, 1], the same on every run; one plane per
// channel, the channels different.
inline std::vector<float> testPlane(std::int64_t frames, int channel) {
    std::vector<float> plane(static_cast<std::size_t>(frames));
    std::uint32_t state = 2463534242u + std::uint32_t(channel) * 7919u;
    for (std::int64_t i = 0; i < frames; ++i) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        const double noise = double(std::int32_t(state >> 16) - 32768) / 32768.0;
        const double envelope = (i % 3000) < 200 ? 0.9 : 0.05;
        plane[std::size_t(i)] = float(noise * envelope);
    }
    return plane;
}
