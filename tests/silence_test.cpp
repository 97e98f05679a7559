// After the input stops, the reverb must fall to exact zero: with subnormal
// results flushed, every cell and comb state reaches 0 and the output is
// digital silence. Without the flush the lines settle at the smallest
// subnormal values (a feedback below 1 rounds one unit back up to one unit)
// and stay there. Timing cannot show this on every processor; the state can.
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace {

// The tail falls by 60 dB in about 0.8 x reverbTime; from the level loud
// noise builds up in the lines, a single needs some 900 dB to leave the
// normal range. Twenty seconds cover that for reverberation times up to
// about 1.5 s; the default setting (8.5 s) takes about two minutes.
TEST(Silence, AfterLoudNoiseEverythingBecomesExactlyZero) {
    struct Case {
        int channels, quality, time, blockFrames, silentSeconds;
    };
    for (Case c : {Case{2, QualityHigh, 1000, 576, 20},
                   {1, QualityHigh, 1000, 576, 20},
                   {2, QualityLow, 0, 1000, 20},
                   {1, QualityMedium, 1000, 64, 20},
                   {2, QualityHigh, infoOf(Parameter::Time).defaultValue, 576, 150}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, quality " << c.quality << ", time " << c.time);
        const AudioFormat f{44100, c.channels, c.blockFrames};
        const int stride = c.channels == 1 ? 1 : 2;
        TestEngine e(f);
        e.parameters.set(Parameter::Quality, c.quality);
        e.parameters.assign(Parameter::Time, c.time);
        e.parameters.assign(Parameter::Amount, 16384);
        e.parameters.markAll();
        std::vector<std::int16_t> noise(std::size_t(c.blockFrames) * std::size_t(stride));
        Noise().fill(noise.data(), noise.size());
        for (int b = 0; b < 2 * 44100 / c.blockFrames; ++b) {
            std::vector<std::int16_t> block = noise;
            e.process(f, block.data());
        }
        std::vector<std::int16_t> block;
        std::int64_t nonZeroOutput = 0;
        const int silentBlocks = c.silentSeconds * 44100 / c.blockFrames;
        for (int b = 0; b < silentBlocks; ++b) {
            block.assign(std::size_t(c.blockFrames) * std::size_t(stride), 0);
            e.process(f, block.data());
            if (b >= silentBlocks - 10)
                for (std::int16_t v : block) nonZeroOutput += v != 0;
        }
        EXPECT_EQ(nonZeroOutput, 0);
        int nonZeroCells = 0;
        for (int k = 0; k < delayMemoryLength; ++k) nonZeroCells += e.network().cells[k] != 0.0f;
        EXPECT_EQ(nonZeroCells, 0);
        for (const CombLine& line : e.network().combs) EXPECT_EQ(line.state, 0.0f);
        for (int i = 0; i < c.blockFrames; ++i) ASSERT_EQ(e.network().wet[i], 0.0f) << i;
    }
}

#if defined(__SSE2__)
// The caller's floating-point mode neither leaks into the output nor is
// changed by it: another rounding mode and unmasked exceptions give the
// same samples, and the caller finds its MXCSR as it left it.
TEST(Silence, CallersModeIsRestoredAndDoesNotMatter) {
    const AudioFormat f{44100, 2, 576};
    std::vector<std::int16_t> signal = testSignal(576 * 40, 2);
    auto render = [&](unsigned callerMode) {
        TestEngine e(f);
        std::vector<std::int16_t> out = signal;
        const unsigned saved = _mm_getcsr();
        for (std::size_t at = 0; at < out.size(); at += 1152) {
            _mm_setcsr(callerMode);
            e.process(f, out.data() + at);
            unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after, callerMode);
        }
        return out;
    };
    const unsigned nearestMasked = 0x1F80u;
    const std::vector<std::int16_t> usual = render(nearestMasked);
    // toward zero; precision, underflow and denormal exceptions unmasked;
    // the sticky flags of an earlier calculation left standing
    EXPECT_EQ(render(0x6000u | 0x1F80u), usual);
    EXPECT_EQ(render(0x1F80u & ~0x1A00u), usual);
    EXPECT_EQ(render(nearestMasked | 0x003Fu), usual);
}
#endif

// Subnormal input is zero to the engine (denormals-are-zero): not one delay
// cell, comb state or output sample takes anything from it, in any form.
// Read as it is, each would enter the lines as a normal single (x 32768).
TEST(Silence, SubnormalInputLeavesTheLinesZero) {
    const float tiny[] = {1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min(), -FLT_MIN / 2.0f, FLT_MIN / 4.0f};
    for (int form = 0; form <= int(fastestKernelForm()); ++form) {
        for (int channels : {1, 2}) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", " << channels << " channels");
            const AudioFormat f{44100, channels, 256};
            TestEngine e;
            e.limitKernel(KernelForm(form));
            e.prepare(f);
            std::vector<float> left(256), right(256);
            for (int block = 0; block < 12; ++block) {  // past the longest comb, so its feedback runs too
                for (std::size_t i = 0; i < left.size(); ++i) {
                    left[i] = tiny[i % 5];
                    right[i] = tiny[(i + 2) % 5];
                }
                float* planes[2] = {left.data(), right.data()};
                e.process(f, planes, planes);
                for (std::size_t i = 0; i < left.size(); ++i)
                    ASSERT_TRUE(left[i] == 0.0f && (channels == 1 || right[i] == 0.0f)) << "frame " << i;
            }
            for (int k = 0; k < delayMemoryLength; ++k) ASSERT_EQ(e.network().cells[k], 0.0f) << "cell " << k;
            for (const CombLine& line : e.network().combs) EXPECT_EQ(line.state, 0.0f);
        }
    }
}

// The coefficients do not depend on the caller's rounding mode, at prepare
// or at a change derived in a block, and the caller's mode is left as it was.
TEST(Silence, CoefficientsIgnoreTheCallersRoundingMode) {
    const ReverbSettings settings{12345, 3001, 7777, 15001, QualityHigh};
    auto derived = [&](int mode) {
        TestEngine e;
        e.parameters.setAll(settings);
        const AudioFormat f{48000, 2, 64};
        std::vector<std::int16_t> block(128, 0);
        EXPECT_EQ(std::fesetround(mode), 0);
        e.prepare(f);
        std::vector<std::uint32_t> words;
        auto take = [&] {
            const DelayNetwork& n = e.network();
            for (const CombLine& c : n.combs)
                for (float v : {c.feedback, c.damping}) words.push_back(std::bit_cast<std::uint32_t>(v));
            for (const AllpassLine& a : n.allpasses) words.push_back(std::bit_cast<std::uint32_t>(a.allpassGain));
            words.push_back(std::bit_cast<std::uint32_t>(n.wetGain));
            words.push_back(std::bit_cast<std::uint32_t>(n.outputGain));
        };
        take();
        e.parameters.set(Parameter::Time, 9999);
        e.parameters.set(Parameter::Amount, 4321);
        e.process(f, block.data());
        take();
        EXPECT_EQ(std::fegetround(), mode);
        std::fesetround(FE_TONEAREST);
        return words;
    };
    const std::vector<std::uint32_t> nearest = derived(FE_TONEAREST);
    for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(derived(mode), nearest);
    }
}

}  // namespace
