// Engines as objects: several in one process, interleaved or on threads of
// their own, each giving exactly what it gives alone; and the float path's
// own promises (detail below a 16-bit step, silence that ends in zeros).
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <cmath>
#include <thread>
#include <vector>

namespace {

struct EngineSetup {
    AudioFormat format;
    ReverbSettings settings;
    bool floats;  // the float path, else the 16-bit one
};

// Different formats, rates, settings and paths, so that any state one
// engine took from another would show.
const EngineSetup setups[] = {
    {{44100, 2, 576}, {}, false},
    {{48000, 1, 333}, {12000, 3000, 9000, 15000, QualityMedium}, false},
    {{22050, 2, 1024}, {2000, 16384, 0, 16384, QualityLow}, true},
    {{96000, 1, 64}, {16384, 800, 4000, 8192, QualityHigh}, true},
};

// One engine's whole output: `blocks` blocks of its format, step by step so
// that several can be interleaved.
class Render {
public:
    explicit Render(const EngineSetup& s, int blocks) : setup_(s), stride_(s.format.channels == 1 ? 1 : 2) {
        pcm_ = testSignal(s.format.blockFrames * blocks, stride_, s.format.sampleRate);
        for (std::size_t k = 0; k < pcm_.size(); k += std::size_t(stride_)) {
            left_.push_back(float(pcm_[k]) / 32768.0f);
            if (stride_ == 2) right_.push_back(float(pcm_[k + 1]) / 32768.0f);
        }
        engine_.parameters.setAll(s.settings);
        engine_.prepare(s.format);
    }
    void block(int b) {
        const std::ptrdiff_t frame = std::ptrdiff_t(b) * setup_.format.blockFrames;
        if (setup_.floats) {
            float* planes[2] = {left_.data() + frame, stride_ == 2 ? right_.data() + frame : nullptr};
            engine_.process(setup_.format, planes, planes);
        } else {
            engine_.process(setup_.format, pcm_.data() + frame * stride_);
        }
    }
    std::vector<std::uint32_t> bits() const {
        std::vector<std::uint32_t> out;
        if (!setup_.floats) {
            for (std::int16_t v : pcm_) out.push_back(std::uint32_t(v));
            return out;
        }
        for (float v : left_) out.push_back(std::bit_cast<std::uint32_t>(v));
        for (float v : right_) out.push_back(std::bit_cast<std::uint32_t>(v));
        return out;
    }
    const TestEngine& engine() const { return engine_; }

private:
    EngineSetup setup_;
    int stride_;
    std::vector<std::int16_t> pcm_;
    std::vector<float> left_, right_;
    TestEngine engine_;
};

constexpr int Blocks = 60;

std::vector<std::uint32_t> solo(const EngineSetup& s) {
    Render r(s, Blocks);
    for (int b = 0; b < Blocks; ++b) r.block(b);
    return r.bits();
}

TEST(Engines, InterleavedEnginesEachGiveTheirSoloRender) {
    std::vector<std::vector<std::uint32_t>> expected;
    for (const EngineSetup& s : setups) expected.push_back(solo(s));

    std::vector<std::unique_ptr<Render>> renders;
    for (const EngineSetup& s : setups) renders.push_back(std::make_unique<Render>(s, Blocks));
    for (int b = 0; b < Blocks; ++b)
        for (auto& r : renders) r->block(b);
    for (std::size_t k = 0; k < renders.size(); ++k) EXPECT_EQ(renders[k]->bits(), expected[k]) << "engine " << k;
}

// Preparing one engine, even at another format, leaves every cell, cursor,
// comb state and gain of the others as it was.
TEST(Engines, PreparingOneLeavesTheOthersAlone) {
    Render a(setups[0], Blocks), b(setups[1], Blocks);
    for (int k = 0; k < 20; ++k) a.block(k), b.block(k);
    const DelayNetwork& n = a.engine().network();
    const std::vector<float> cells(n.cells, n.cells + delayMemoryLength);
    const DelayNetwork copy = n;
    TestEngine other;
    for (AudioFormat f : {AudioFormat{8000, 1, 1}, AudioFormat{192000, 2, 8192}}) {
        other.prepare(f);
        other.parameters.setAll({0, 0, 0, 0, 0});
        EXPECT_EQ(std::vector<float>(n.cells, n.cells + delayMemoryLength), cells);
        for (int i = 0; i < CombCount; ++i) {
            EXPECT_EQ(n.combs[i].cursor, copy.combs[i].cursor);
            EXPECT_EQ(n.combs[i].state, copy.combs[i].state);
            EXPECT_EQ(n.combs[i].feedback, copy.combs[i].feedback);
        }
        EXPECT_EQ(n.wetGain, copy.wetGain);
        EXPECT_EQ(a.engine().parameters.values(), setups[0].settings);
    }
}

// Each engine on a thread of its own, all at once (also run under
// ThreadSanitizer): the same bits as alone.
TEST(EngineConcurrency, EnginesOnSeparateThreadsGiveTheirSoloRenders) {
    std::vector<std::vector<std::uint32_t>> expected, got(std::size(setups));
    for (const EngineSetup& s : setups) expected.push_back(solo(s));
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < std::size(setups); ++k) threads.emplace_back([&, k] { got[k] = solo(setups[k]); });
        for (std::thread& t : threads) t.join();
        for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k], expected[k]) << "engine " << k;
    }
}

// A 24-bit source quieter than one 16-bit step: the float path keeps it.
// Before comb 0 comes round the output is the dry input times the output
// gain, exactly; later the reverb of that quiet input is there too, in
// steps far finer than 16 bits.
TEST(FloatPath, AQuiet24BitSourceKeepsItsDetail) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const int frames = 8192;
        std::vector<float> left(frames), right(frames);
        for (int i = 0; i < frames; ++i) {
            const double v = 200.0 * std::sin(0.01 * i);  // in 24-bit steps, below 256: under one 16-bit step
            left[std::size_t(i)] = float(std::round(v) / 8388608.0);
            right[std::size_t(i)] = float(std::round(-v) / 8388608.0);
        }
        const std::vector<float> in = left;
        TestEngine e;
        e.parameters.setAll({16384, 6767, 5000, 16384, QualityHigh});  // 0 dB wet, unit gain
        e.prepare({44100, channels, frames});
        float* planes[2] = {left.data(), right.data()};
        e.process({44100, channels, frames}, planes, planes);
        for (int i = 0; i < 1237; ++i) ASSERT_EQ(left[std::size_t(i)], in[std::size_t(i)]) << i;
        int finer = 0;
        for (int i = 1237; i < frames; ++i) {
            const double steps = double(left[std::size_t(i)]) * 32768.0;
            finer += steps != std::round(steps);
        }
        EXPECT_GT(finer, (frames - 1237) * 9 / 10);
    }
}

// After loud noise, silence through the float path ends in exact zeros,
// the whole network with it, as on the 16-bit path.
TEST(FloatPath, SilenceEndsInExactZeros) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const AudioFormat f{44100, channels, 576};
        TestEngine e;
        e.parameters.set(Parameter::Time, 1000);  // 1.26 s: the tail falls below the singles' range in about 15 s
        e.prepare(f);
        std::vector<float> left(576), right(576);
        float* planes[2] = {left.data(), right.data()};
        Noise noise;
        std::vector<std::int16_t> loud(576);
        for (int b = 0; b < 200; ++b) {
            noise.fill(loud.data(), loud.size());
            for (int i = 0; i < 576; ++i)
                left[std::size_t(i)] = right[std::size_t(i)] = float(loud[std::size_t(i)]) / 32768.0f;
            e.process(f, planes, planes);
        }
        bool silent = false;
        for (int b = 0; b < 44100 * 60 / 576 && !silent; ++b) {
            std::fill(left.begin(), left.end(), 0.0f);
            std::fill(right.begin(), right.end(), 0.0f);
            e.process(f, planes, planes);
            silent = std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; });
            for (int k = 0; k < delayMemoryLength && silent; ++k) silent = e.network().cells[k] == 0.0f;
        }
        EXPECT_TRUE(silent);
    }
}

}  // namespace

namespace {

// Kept memories are kept across a change of the filters, never across a
// prepare: the engine starts from silence every time.
TEST(CombMemories, PrepareEmptiesKeptMemories) {
    const AudioFormat format{44100, 1, 512};
    const std::vector<std::int16_t> signal = testSignal(6 * 512, 1);
    auto render = [&](TestEngine& engine, std::vector<std::int16_t> pcm) {
        for (std::size_t at = 0; at < pcm.size(); at += 512) engine.process(format, pcm.data() + at);
        return pcm;
    };
    TestEngine kept;
    kept.keepCombMemories(true);
    kept.prepare(format);
    render(kept, signal);
    kept.parameters.set(Parameter::Lowpass, 12000);
    render(kept, signal);
    ASSERT_NE(kept.network().combs[0].state, 0.0f);
    kept.prepare(format);
    for (const CombLine& line : kept.network().combs) EXPECT_EQ(line.state, 0.0f);

    TestEngine fresh;
    fresh.parameters.assign(Parameter::Lowpass, 12000);
    fresh.prepare(format);
    EXPECT_EQ(render(kept, signal), render(fresh, signal));
}

}  // namespace
