// The shared set of renders that the Windows DLL and the native module must
// agree on bit for bit, and the host-side steps that produce them.
//
// Everything here is integer or exactly representable arithmetic, so the
// input is the same on every platform whatever its maths library does.
#pragma once

#include "plugin/module.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct RenderSettings {
    std::int32_t amount = 8192, time = 6767, lowpass = 5000, gain = 13297, quality = 2;
};

struct RenderCase {
    const char* name;
    std::int32_t channels;     // as the host fills it in: 1, or anything else for two
    std::int32_t sampleRate;   // frames per second
    std::int32_t blockFrames;  // frames per process call
    std::int32_t blocks;       // process calls
    RenderSettings settings;
};

inline RenderSettings withQuality(std::int32_t q) {
    RenderSettings s;
    s.quality = q;
    return s;
}

// Mono and stereo, several rates, block sizes and all qualities, the slider
// ends and values only a hand-edited settings file can hold. Each case runs
// long enough for the longest comb to feed back many times.
inline const std::vector<RenderCase>& renderCases() {
    static const std::vector<RenderCase> cases = {
        {"stereo 44100 576 high", 2, 44100, 576, 40, {}},
        {"mono 44100 576 high", 1, 44100, 576, 40, {}},
        {"stereo 44100 576 medium", 2, 44100, 576, 40, withQuality(1)},
        {"mono 44100 576 low", 1, 44100, 576, 40, withQuality(0)},
        {"stereo 8000 64 low", 2, 8000, 64, 150, withQuality(0)},
        {"mono 22050 1024 medium", 1, 22050, 1024, 20, withQuality(1)},
        {"stereo 48000 480 high", 2, 48000, 480, 50, {}},
        {"mono 96000 2048 high", 1, 96000, 2048, 20, {}},
        {"stereo 11025 1 medium", 2, 11025, 1, 9000, withQuality(1)},
        {"mono 32000 100 low", 1, 32000, 100, 200, withQuality(0)},
        {"six channels read as two", 6, 44100, 576, 30, {}},
        {"dry and loud", 2, 44100, 576, 30, {0, 6767, 5000, 16384, 2}},
        {"all wet, longest, darkest", 2, 44100, 576, 60, {16384, 16384, 16384, 16384, 2}},
        {"shortest, brightest", 1, 44100, 576, 30, {16384, 0, 0, 13297, 2}},
        {"silent output", 2, 44100, 576, 20, {8192, 6767, 5000, 0, 2}},
        {"hand-edited beyond the sliders", 2, 44100, 576, 40, {40000, 20000, -7, 30000, 7}},
        {"hand-edited below the sliders", 1, 48000, 480, 40, {-100, -5000, 99999, 9000, -3}},
    };
    return cases;
}

// Music-like integer material: two triangle tones, a decaying burst of noise
// every half second and full-scale clicks, so every stage and the output
// limiter get work.
inline std::vector<std::int16_t> renderSignal(std::int32_t frames, std::int32_t stride, std::int32_t sampleRate) {
    std::vector<std::int16_t> s(std::size_t(frames) * std::size_t(stride));
    std::uint32_t noise = 2463534242u;
    const std::int32_t burstFrames = sampleRate / 20;
    for (std::int32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        std::int32_t sinceBurst = i % (sampleRate / 2);
        std::int32_t burst = 0;
        if (sinceBurst < burstFrames)
            burst = (std::int32_t(noise >> 17) - 16384) * (burstFrames - sinceBurst) / burstFrames;
        for (std::int32_t c = 0; c < stride; ++c) {
            std::int32_t period = c == 0 ? 200 : 151;
            std::int32_t phase = i % period;
            std::int32_t triangle = (phase < period / 2 ? phase : period - phase) * 2 * 9000 / period - 4500;
            std::int32_t v = triangle + burst;
            if (i % 10007 == 0) v = c ? -32768 : 32767;
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            s[std::size_t(i) * std::size_t(stride) + std::size_t(c)] = std::int16_t(v);
        }
    }
    return s;
}

// The settings file a user would leave beside the module, CRLF as on Windows.
inline bool writeSettingsFile(const std::string& fileName, const RenderSettings& s) {
    std::FILE* f = std::fopen(fileName.c_str(), "wb");
    if (f == nullptr) return false;
    std::fprintf(f,
                 "[Quillox! Reverb]\r\nRevAmount=%d\r\nRevTime=%d\r\nRevLowpass=%d\r\nRevGain=%d\r\nRevQuality=%d\r\n",
                 int(s.amount), int(s.time), int(s.lowpass), int(s.gain), int(s.quality));
    return std::fclose(f) == 0;
}

// Drives a loaded module as a player does for one case: the handle filled
// in, init (which reads the settings file already written beside the
// module), the format, prepare, then every block in place.
inline std::vector<std::int16_t> renderThroughModule(EffectModule* module, HINSTANCE instance, const RenderCase& c) {
    module->dllInstance = instance;
    module->init(module);
    module->sampleRate = c.sampleRate;
    module->channels = c.channels;
    module->blockFrames = c.blockFrames;
    module->prepare(module);
    const std::int32_t stride = c.channels == 1 ? 1 : 2;
    const std::int32_t frames = c.blockFrames * c.blocks;
    std::vector<std::int16_t> samples = renderSignal(frames, stride, c.sampleRate);
    for (std::int32_t b = 0; b < c.blocks; ++b)
        module->process(module, samples.data() + std::size_t(b) * std::size_t(c.blockFrames) * std::size_t(stride));
    return samples;
}
