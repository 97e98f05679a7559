#include "reference_reverb.h"
#include "reverb/network.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

struct Snapshot {
    std::vector<float> memory;
    float* combCursor[CombCount];
    float combState[CombCount];
    float* allpassCursor[AllpassCount];
};

Snapshot snapshot() {
    Snapshot s{std::vector<float>(delayMemory, delayMemory + delayMemoryLength), {}, {}, {}};
    for (int i = 0; i < CombCount; ++i) {
        s.combCursor[i] = combLines[i].cursor;
        s.combState[i] = combLines[i].state;
    }
    for (int j = 0; j < AllpassCount; ++j) s.allpassCursor[j] = allpassLines[j].cursor;
    return s;
}

std::vector<float> lineCells(const Snapshot& s, std::int32_t offset, std::int32_t length) {
    return {s.memory.begin() + offset, s.memory.begin() + offset + length};
}

TEST(Network, LayoutIsTheSameForEveryFormat) {
    for (AudioFormat f : {AudioFormat{44100, 2, 576}, {8000, 1, 1}, {192000, 2, 8192}, {-1, 7, 3}}) {
        buildNetwork(f);
        ASSERT_NE(delayMemory, nullptr);
        EXPECT_EQ(delayMemoryLength, 10579);
        EXPECT_EQ(wetBufferCells, f.channels * f.blockFrames);
        EXPECT_EQ(combLines[0].offset, 0);
        EXPECT_EQ(combLines[5].length, 2063);
        EXPECT_EQ(allpassLines[0].offset, 1237 + 1381 + 1607 + 1777 + 1949 + 2063);
        EXPECT_EQ(allpassLines[4].offset + allpassLines[4].length, 10579);
        for (const CombLine& c : combLines) EXPECT_EQ(c.cursor, delayMemory + c.offset);
        for (int k = 0; k < delayMemoryLength; ++k) ASSERT_EQ(delayMemory[k], 0.0f);
    }
}

// Until comb 0 (1237 frames, run at every quality) has come round once,
// the output is the dry signal times the output gain.
TEST(Network, FirstFramesAreDry) {
    for (int channels : {1, 2}) {
        for (int quality : {0, 1, 2}) {
            SCOPED_TRACE(channels * 10 + quality);
            freshNetwork({44100, channels, 1237});
            reverbSettings.quality = quality;
            std::vector<std::int16_t> block = testSignal(1237, channels);
            std::vector<std::int16_t> in = block;
            processBlock({44100, channels, 1237}, block.data());
            for (std::size_t k = 0; k < block.size(); ++k) {
                double dry = in[k] * double(outputGain);
                ASSERT_EQ(block[k], std::int16_t(std::nearbyint(channels == 1 ? double(float(dry)) : dry))) << k;
            }
        }
    }
}

TEST(Network, ImpulseArrivesAfterComb0WithTheSignOfItsAllpasses) {
    struct Case { int quality; double sign; };
    for (Case c : {Case{QualityLow, -1}, {QualityMedium, +1}, {QualityHigh, -1}}) {
        for (int amplitude : {1000, -32768}) {
            SCOPED_TRACE(c.quality * 100000 + amplitude);
            freshNetwork({44100, 1, 2048});
            reverbSettings.quality = c.quality;
            std::vector<std::int16_t> block(2048, 0);
            block[0] = std::int16_t(amplitude);
            processBlock({44100, 1, 2048}, block.data());
            // The wet buffer still holds the block's wet values.
            for (int i = 0; i < 1237; ++i) ASSERT_EQ(wetBuffer[i], 0.0f) << i;
            EXPECT_GT(wetBuffer[1237] * c.sign * amplitude, 0.0f);
        }
    }
}

// gain 8192 is exactly 0.5: halves round to the even neighbour.
TEST(OutputStage, RoundsHalfToEvenAndLimits) {
    struct Case { std::int16_t in; std::int32_t gain; std::int16_t out; };
    for (int channels : {1, 2}) {
        for (Case c : {Case{5, 8192, 2}, {7, 8192, 4}, {-5, 8192, -2}, {3, 8192, 2}, {-3, 8192, -2},
                       {1, 8192, 0}, {32767, 16384, 32767}, {-32768, 16384, -32768}, {20000, 32768, 32767},
                       {-20000, 32768, -32768}, {1, INT_MAX, 32767}, {-1, INT_MAX, -32768}, {1, INT_MIN, -32768},
                       {-32768, INT_MIN, 32767}, {12345, 0, 0}}) {
            SCOPED_TRACE(testing::Message() << channels << " " << c.in << " " << c.gain);
            freshNetwork({44100, channels, 1});
            reverbSettings.gain = c.gain;
            dirtySet.fetch_or(DirtyGain);
            std::int16_t frame[2] = {c.in, c.in};
            processBlock({44100, channels, 1}, frame);
            EXPECT_EQ(frame[0], c.out);
            if (channels == 2) {
                EXPECT_EQ(frame[1], c.out);
            }
        }
    }
}

// Parameters far beyond the sliders drive the output far beyond int32; the
// limiter still yields defined 16-bit samples on a full reverb tail.
TEST(OutputStage, ExtremeParametersGiveLimitedOutput) {
    for (int channels : {1, 2}) {
        for (std::int32_t amount : {INT_MAX, INT_MIN, 0}) {
            for (std::int32_t gain : {INT_MAX, INT_MIN}) {
                SCOPED_TRACE(testing::Message() << channels << " " << amount << " " << gain);
                freshNetwork({44100, channels, 4096});
                reverbSettings.amount = amount;
                reverbSettings.gain = gain;
                dirtySet.store(DirtyAll);
                std::vector<std::int16_t> block = testSignal(4096, channels);
                processBlock({44100, channels, 4096}, block.data());
                int limited = 0;
                for (std::size_t k = 1237 * std::size_t(channels); k < block.size(); ++k)
                    limited += block[k] == 32767 || block[k] == -32768;
                EXPECT_GT(limited, int(block.size()) / 2);
            }
        }
    }
}

// The two-channel comb input is the integer mean, rounded toward minus
// infinity; comb 0's first cell shows what went in.
TEST(CombPass, TwoChannelMeanRoundsDown) {
    struct Case { std::int16_t left, right; float fed; };
    for (Case c : {Case{1, 0, 0}, {-1, 0, -1}, {3, 4, 3}, {-3, -4, -4}, {32767, 32767, 32767},
                   {-32768, -32768, -32768}, {-32768, 32767, -1}}) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.right);
        freshNetwork({44100, 2, 1});
        std::int16_t frame[2] = {c.left, c.right};
        processBlock({44100, 2, 1}, frame);
        EXPECT_EQ(delayMemory[0], c.fed);
    }
}

TEST(Network, CursorsAdvanceByFramesModuloLength) {
    freshNetwork({48000, 1, 1000});
    std::vector<std::int16_t> block = testSignal(1000, 1);
    for (int n = 0; n < 7; ++n) processBlock({48000, 1, 1000}, block.data());
    for (const CombLine& c : combLines) EXPECT_EQ(c.cursor - delayMemory, c.offset + 7000 % c.length);
    for (const AllpassLine& a : allpassLines) EXPECT_EQ(a.cursor - delayMemory, a.offset + 7000 % a.length);
}

// Lines that low quality does not run keep contents, cursors and states,
// and pick up exactly where they stopped.
TEST(Network, IdleLinesResumeAfterAQualitySwitch) {
    const AudioFormat f{44100, 2, 512};
    freshNetwork(f);
    ReferenceReverb ref;
    ref.prepare();
    ref.blockFrames = 512;
    std::vector<std::int16_t> signal = testSignal(512 * 30, 2);
    auto run = [&](int from, int blocks, int quality) {
        reverbSettings.quality = quality;
        ref.quality = quality;
        for (int b = from; b < from + blocks; ++b) {
            std::vector<std::int16_t> mine(signal.begin() + b * 1024, signal.begin() + (b + 1) * 1024);
            std::vector<std::int16_t> theirs = mine;
            processBlock(f, mine.data());
            ref.process(theirs.data(), 512);
            ASSERT_EQ(mine, theirs) << "block " << b;
        }
    };
    run(0, 10, QualityHigh);
    Snapshot before = snapshot();
    run(10, 10, QualityLow);
    Snapshot idle = snapshot();
    for (int i = 2; i < CombCount; ++i) {
        EXPECT_EQ(lineCells(idle, combLines[i].offset, combLines[i].length),
                  lineCells(before, combLines[i].offset, combLines[i].length));
        EXPECT_EQ(idle.combCursor[i], before.combCursor[i]);
        EXPECT_EQ(idle.combState[i], before.combState[i]);
    }
    for (int j = 1; j < AllpassCount; ++j) EXPECT_EQ(idle.allpassCursor[j], before.allpassCursor[j]);
    EXPECT_NE(idle.combCursor[0], before.combCursor[0]);
    run(20, 10, QualityHigh);
}

// The engine against the literal reference, sample for sample, across
// formats, block sizes, qualities and parameter moves between blocks.
TEST(Network, AgreesWithTheReferenceEverywhere) {
    struct Case { AudioFormat format; int quality; };
    for (Case c : {Case{{44100, 2, 576}, 2}, {{44100, 1, 576}, 2}, {{22050, 1, 1}, 0}, {{48000, 2, 7}, 1},
                   {{96000, 3, 4096}, 2}, {{8000, 1, 1237}, 1}, {{11025, 2, 3000}, 0}}) {
        SCOPED_TRACE(testing::Message() << c.format.sampleRate << "/" << c.format.channels << "/"
                                        << c.format.blockFrames << " q" << c.quality);
        freshNetwork(c.format);
        reverbSettings.quality = c.quality;
        ReferenceReverb ref;
        ref.sampleRate = c.format.sampleRate;
        ref.channels = c.format.channels;
        ref.blockFrames = c.format.blockFrames;
        ref.quality = c.quality;
        ref.prepare();
        const int stride = c.format.channels == 1 ? 1 : 2;
        const int frames = 44100;
        std::vector<std::int16_t> mine = testSignal(frames, stride);
        std::vector<std::int16_t> theirs = mine;
        std::uint32_t moves = 0x9E3779B9u;
        for (int done = 0, block = 0; done + c.format.blockFrames <= frames; done += c.format.blockFrames, ++block) {
            if (block % 16 == 5) {  // a slider move between blocks
                moves = moves * 1664525u + 1013904223u;
                std::uint32_t bit = 1u << (moves >> 30);
                std::int32_t value = std::int32_t((moves >> 8) % 16385);
                std::atomic<std::int32_t>* fields[4] = {&reverbSettings.amount, &reverbSettings.time,
                                                        &reverbSettings.lowpass, &reverbSettings.gain};
                std::int32_t* refFields[4] = {&ref.amount, &ref.time, &ref.lowpass, &ref.gain};
                int which = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3;
                fields[which]->store(value);
                *refFields[which] = value;
                dirtySet.fetch_or(bit, std::memory_order_release);
                ref.derive(bit);
            }
            processBlock(c.format, mine.data() + std::ptrdiff_t(done) * stride);
            ref.process(theirs.data() + std::ptrdiff_t(done) * stride, c.format.blockFrames);
        }
        ASSERT_EQ(mine, theirs);
    }
}

}  // namespace
