// After the input stops, the reverb must fall to exact zero: with subnormal
// results flushed, every cell and comb state reaches 0 and the output is
// digital silence. Without the flush the lines settle at the smallest
// subnormal values (a feedback below 1 rounds one unit back up to one unit)
// and stay there. Timing cannot show this on every processor; the state can.
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <cstdint>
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
    struct Case { int channels, quality, time, blockFrames, silentSeconds; };
    for (Case c : {Case{2, QualityHigh, 1000, 576, 20}, {1, QualityHigh, 1000, 576, 20}, {2, QualityLow, 0, 1000, 20},
                   {1, QualityMedium, 1000, 64, 20}, {2, QualityHigh, infoOf(Parameter::Time).defaultValue, 576, 150}}) {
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

}  // namespace
