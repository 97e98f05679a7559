// What the tests of the DAW plug-ins (CLAP, VST3) render and compare them
// with: material, parameter changes at odd frames of 512-frame runs, and
// the engine's float path cut at the same frames, as the plug-ins must
// drive it.
#pragma once

#include "ports/port_table.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

inline constexpr std::uint32_t RunFrames = 512;  // frames per process call, the host's maximum

// A parameter change at a frame of the whole render.
struct Change {
    std::uint32_t frame;
    std::uint32_t id;  // control in port order (the CLAP and VST3 parameter id)
    double value;      // in the control's unit
};

// Changes at odd frames within the runs, two in some runs, two on one
// frame once, each control moved (quality too), one past its range.
inline std::vector<Change> automation(std::uint32_t frames) {
    std::vector<Change> changes;
    const double values[][3] = {{-40.0, -12.5, 0.0}, {0.5, 3.0, 12.0}, {10.0, 90.0, 150.0},
                                {50.0, 120.0, 90.0}, {0.0, 1.0, 2.0},  {0.0, 60.0, 100.0}};
    std::uint32_t n = 0;
    for (std::uint32_t run = 1; run * RunFrames < frames; run += 3, ++n) {
        const std::uint32_t id = n % ControlCount;
        const std::uint32_t at = run * RunFrames + ((n * 97 + 13) % RunFrames | 1);
        changes.push_back({at, id, values[id][n / ControlCount % 3]});
        if (n % 4 == 1) changes.push_back({at + 2 * (n % 50) + 1, (id + 2) % ControlCount, values[(id + 2) % 6][1]});
        if (n == 5) changes.push_back({at, DryControl, 30.0});
    }
    std::stable_sort(changes.begin(), changes.end(),
                     [](const Change& a, const Change& b) { return a.frame < b.frame; });
    return changes;
}

inline std::vector<std::vector<float>> material(std::uint32_t channels, std::uint32_t frames) {
    std::vector<std::vector<float>> planes;
    for (std::uint32_t c = 0; c < channels; ++c) planes.push_back(testPlane(frames, int(c)));
    return planes;
}

// The engine's float path as the plug-in should drive it: prepared for RunFrames
// frames, comb memories kept, the blocks cut at every change's frame; a
// control that moved to another slider step is set, the dry level taken.
inline std::vector<std::vector<float>> renderEngine(double rate, std::vector<std::vector<float>> planes,
                                                    const std::vector<Change>& changes) {
    const std::int32_t channels = std::int32_t(planes.size());
    ReverbEngine engine;
    engine.keepCombMemories(true);
    engine.prepare(AudioFormat{std::int32_t(rate), channels, std::int32_t(RunFrames)});
    const std::uint32_t frames = std::uint32_t(planes[0].size());
    std::size_t next = 0;
    for (std::uint32_t at = 0; at < frames;) {
        for (; next < changes.size() && changes[next].frame == at; ++next) {
            const Change& c = changes[next];
            const ControlInfo info = controlInfo(int(c.id));
            const float value = float(std::clamp(c.value, info.minimum, info.maximum));
            if (c.id == DryControl) {
                engine.setDryLevel(double(value) / 100.0);
            } else {
                const std::int32_t slider = sliderFromUnit(Parameter(c.id), double(value));
                if (slider != engine.parameters.get(Parameter(c.id))) engine.parameters.set(Parameter(c.id), slider);
            }
        }
        std::uint32_t end = std::min((at / RunFrames + 1) * RunFrames, frames);
        if (next < changes.size()) end = std::min(end, changes[next].frame);
        float* io[2] = {planes[0].data() + at, channels == 2 ? planes[1].data() + at : nullptr};
        engine.process(AudioFormat{std::int32_t(rate), channels, std::int32_t(end - at)}, io, io);
        at = end;
    }
    engine.release();
    return planes;
}

// Index of the first sample whose bits differ, or -1.
inline std::int64_t firstDifference(const std::vector<std::vector<float>>& a,
                                    const std::vector<std::vector<float>>& b) {
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) return std::int64_t(i);
    return -1;
}

// A host restoring states while it plays: an audio thread calls `run`
// (one process call; false when the plug-in refuses it) over and over
// while this thread calls `load(k)` (state k, 0 or 1, loaded on the main
// thread; false when refused) alternately, until the audio thread has run
// through many loads; state 1 loaded last. Counts the refused calls.
template <class Run, class Load>
int loadStatesWhilePlaying(Run run, Load load) {
    std::atomic<bool> done{false};
    std::atomic<int> runs{0}, refused{0};
    std::thread audio([&] {
        for (; !done.load(std::memory_order_relaxed); runs.fetch_add(1, std::memory_order_relaxed))
            if (!run()) refused.fetch_add(1, std::memory_order_relaxed);
    });
    for (int k = 0; k < 200 || runs.load(std::memory_order_relaxed) < 100; ++k)
        if (!load(k % 2)) refused.fetch_add(1, std::memory_order_relaxed);
    if (!load(1)) refused.fetch_add(1, std::memory_order_relaxed);
    done.store(true, std::memory_order_relaxed);
    audio.join();
    return refused.load();
}

// Stereo full-scale noise (every sample at +-1) for `input` frames, then
// `silence` frames of silence: the loudest input the combs can hold.
inline std::vector<std::vector<float>> fullScaleThenSilence(std::uint32_t input, std::uint32_t silence) {
    std::vector<std::vector<float>> planes = material(2, input + silence);
    for (auto& plane : planes) {
        for (std::uint32_t i = 0; i < input; ++i) plane[i] = plane[i] < 0 ? -1.0f : 1.0f;
        std::fill(plane.begin() + input, plane.end(), 0.0f);
    }
    return planes;
}

// Frames after `input` to the last that sounds as quillox's tail counts
// sound (2^-24 of full scale or more), in any plane.
inline std::uint32_t lastSoundAfter(const std::vector<std::vector<float>>& planes, std::uint32_t input) {
    std::uint32_t last = 0;
    for (const auto& plane : planes)
        for (std::uint32_t i = input; i < plane.size(); ++i)
            if (std::fabs(plane[i]) >= 1.0f / 16777216) last = std::max(last, i - input + 1);
    return last;
}

// Bad samples from upstream and what the engine's input rule hears them as:
// NaN as silence, an infinity as full scale of its sign, a finite sample
// beyond +-1000 as that bound.
struct BadSample {
    float value, heardAs;
};
inline const BadSample badSamples[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                                       {std::numeric_limits<float>::infinity(), 1.0f},
                                       {-std::numeric_limits<float>::infinity(), -1.0f},
                                       {1e35f, 1000.0f}};

// The material with `value` at one frame, mid-run, of its last plane.
inline std::vector<std::vector<float>> materialWith(std::uint32_t channels, std::uint32_t frames, float value) {
    std::vector<std::vector<float>> planes = material(channels, frames);
    planes.back()[frames / 2 + 7] = value;
    return planes;
}

inline bool allFinite(const std::vector<std::vector<float>>& planes) {
    for (const auto& plane : planes)
        for (float f : plane)
            if (!std::isfinite(f)) return false;
    return true;
}

// Each bad sample through fresh instances, `render(material)` making and
// running one: heard as the same material with the rule's value in its
// place, every sample finite.
template <class Render>
void expectBadSamplesHeardAsTheRule(std::uint32_t channels, Render render) {
    for (const BadSample& bad : badSamples) {
        SCOPED_TRACE(testing::Message() << "bad sample " << bad.value);
        const auto heard = render(materialWith(channels, 44100, bad.value));
        EXPECT_TRUE(allFinite(heard));
        EXPECT_EQ(firstDifference(heard, render(materialWith(channels, 44100, bad.heardAs))), -1);
    }
}
