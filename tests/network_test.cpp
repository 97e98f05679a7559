/*
 * Drives the reverb engine through a TestEngine, one block after another, and compares what it
 * leaves with hand-worked values, with a fresh engine or with ReferenceReverb. Some tests look
 * only at the 16-bit output, while others read the network behind it: its cells, its wet buffer,
 * and the cursors and states of its combs and allpasses. Parameters are set before the process
 * call that should hear them, and any quality or slider change goes to the reference too, or the
 * two would part. Blocks are processed in place, so tests that need the input copy it first.
 */
#include "reference_reverb.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// The cells are copied by value, but the cursors stay raw pointers into the engine's own memory.
// Two snapshots can be compared only when they come from the same network with no prepare between
// them.
struct Snapshot {
    std::vector<float> memory;
    float* combCursor[CombCount];
    float combState[CombCount];
    float* allpassCursor[AllpassCount];
};

// The empty braces zero the three arrays before the loops fill them. The memory copy spans all
// lines, so one snapshot serves any later lineCells call.
Snapshot snapshot(const DelayNetwork& n) {
    Snapshot s{std::vector<float>(n.cells, n.cells + delayMemoryLength), {}, {}, {}};
    for (int i = 0; i < CombCount; ++i) {
        s.combCursor[i] = n.combs[i].cursor;
        s.combState[i] = n.combs[i].state;
    }
    for (int j = 0; j < AllpassCount; ++j) s.allpassCursor[j] = n.allpasses[j].cursor;
    return s;
}

// Copies the half-open range from offset to offset + length, so offset + length may be at most
// delayMemoryLength.
std::vector<float> lineCells(const Snapshot& s, std::int32_t offset, std::int32_t length) {
    return {s.memory.begin() + offset, s.memory.begin() + offset + length};
}

// One engine is prepared again for each format, so a layout or a cell left over from the format
// before would show. The six combs take 10014 cells and the allpasses the remaining 565, which
// makes 10579 whatever the rate.
TEST(Network, LayoutIsTheSameForEveryFormat) {
    TestEngine e;
    for (AudioFormat f : {AudioFormat{44100, 2, 576}, {8000, 1, 1}, {192000, 2, 8192}, {-1, 7, 3}}) {
        e.prepare(f);
        ASSERT_NE(e.network().cells, nullptr);
        EXPECT_EQ(delayMemoryLength, 10579);
        // Only the wet buffer follows the format: 2 channels of 8192 frames need 16384 cells, and
        // the odd {-1, 7, 3} needs 21.
        EXPECT_EQ(e.network().wetCells, f.channels * f.blockFrames);
        EXPECT_EQ(e.network().combs[0].offset, 0);
        EXPECT_EQ(e.network().combs[5].length, 2063);
        EXPECT_EQ(e.network().allpasses[0].offset, 1237 + 1381 + 1607 + 1777 + 1949 + 2063);
        EXPECT_EQ(e.network().allpasses[4].offset + e.network().allpasses[4].length, 10579);
        for (const CombLine& c : e.network().combs) EXPECT_EQ(c.cursor, e.network().cells + c.offset);
        for (int k = 0; k < delayMemoryLength; ++k) ASSERT_EQ(e.network().cells[k], 0.0f);
    }
}

// Until comb 0 (1237 frames, run at every quality) has come round once,
// the output is the dry signal times the output gain.
TEST(Network, FirstFramesAreDry) {
    // The block is exactly as long as comb 0, so its last frame is the last one that can be free
    // of reverb. A trace of 21 means two channels at quality 1.
    for (int channels : {1, 2}) {
        for (int quality : {0, 1, 2}) {
            SCOPED_TRACE(channels * 10 + quality);
            TestEngine e({44100, channels, 1237});
            e.parameters.set(Parameter::Quality, quality);
            std::vector<std::int16_t> block = testSignal(1237, channels);
            std::vector<std::int16_t> in = block;
            e.process({44100, channels, 1237}, block.data());
            for (std::size_t k = 0; k < block.size(); ++k) {
                double dry = in[k] * double(e.network().outputGain);
                // The expected value follows each path's precision: mono rounds the product to
                // float before rounding to an integer, two channels round the double directly.
                // Near a half the two can give different samples. The cast does not limit, so the
                // gain must keep the product within 16 bits.
                ASSERT_EQ(block[k], std::int16_t(std::nearbyint(channels == 1 ? double(float(dry)) : dry))) << k;
            }
        }
    }
}

// The signs fit one flip per allpass: low quality leaves allpass 1 and later idle, so a single
// flip gives minus, while the plus at medium needs an even number of flips.
TEST(Network, ImpulseArrivesAfterComb0WithTheSignOfItsAllpasses) {
    struct Case {
        int quality;
        double sign;
    };
    for (Case c : {Case{QualityLow, -1}, {QualityMedium, +1}, {QualityHigh, -1}}) {
        // Both polarities are tried, so a wet value with a fixed sign cannot pass. The 2048 frames
        // keep the first echo, at index 1237, inside the same block.
        for (int amplitude : {1000, -32768}) {
            SCOPED_TRACE(c.quality * 100000 + amplitude);
            TestEngine e({44100, 1, 2048});
            e.parameters.set(Parameter::Quality, c.quality);
            std::vector<std::int16_t> block(2048, 0);
            block[0] = std::int16_t(amplitude);
            e.process({44100, 1, 2048}, block.data());
            // The wet buffer still holds the block's wet values.
            for (int i = 0; i < 1237; ++i) ASSERT_EQ(e.network().wet[i], 0.0f) << i;
            // The product is positive only if the echo has the expected sign. At low quality,
            // amplitude -32768 must give a positive wet value: positive times -1 times -32768 is
            // above zero.
            EXPECT_GT(e.network().wet[1237] * c.sign * amplitude, 0.0f);
        }
    }
}

// gain 8192 is exactly 0.5: halves round to the even neighbour.
TEST(OutputStage, RoundsHalfToEvenAndLimits) {
    // Gain 16384 is 1.0 on this scale. Input 5 at 8192 gives 2.5 and rounds to 2, 7 gives 3.5 and
    // rounds to 4, and 20000 at 32768 gives 40000 and is limited to 32767. A negative gain turns
    // the sign, so -32768 at INT_MIN ends at the upper limit.
    struct Case {
        std::int16_t in;
        std::int32_t gain;
        std::int16_t out;
    };
    for (int channels : {1, 2}) {
        for (Case c : {Case{5, 8192, 2},
                       {7, 8192, 4},
                       {-5, 8192, -2},
                       {3, 8192, 2},
                       {-3, 8192, -2},
                       {1, 8192, 0},
                       {32767, 16384, 32767},
                       {-32768, 16384, -32768},
                       {20000, 32768, 32767},
                       {-20000, 32768, -32768},
                       {1, INT_MAX, 32767},
                       {-1, INT_MAX, -32768},
                       {1, INT_MIN, -32768},
                       {-32768, INT_MIN, 32767},
                       {12345, 0, 0}}) {
            SCOPED_TRACE(testing::Message() << channels << " " << c.in << " " << c.gain);
            // A new engine and a single frame keep the reverb out of the result: no comb has come
            // round yet, so the sample depends on the gain alone.
            TestEngine e({44100, channels, 1});
            e.parameters.set(Parameter::Gain, c.gain);
            std::int16_t frame[2] = {c.in, c.in};
            e.process({44100, channels, 1}, frame);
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
    // Amount 0 is in the list so that the gain alone must also reach the limits.
    for (int channels : {1, 2}) {
        for (std::int32_t amount : {INT_MAX, INT_MIN, 0}) {
            for (std::int32_t gain : {INT_MAX, INT_MIN}) {
                SCOPED_TRACE(testing::Message() << channels << " " << amount << " " << gain);
                TestEngine e({44100, channels, 4096});
                e.parameters.assign(Parameter::Amount, amount);
                e.parameters.assign(Parameter::Gain, gain);
                e.parameters.markAll();
                std::vector<std::int16_t> block = testSignal(4096, channels);
                e.process({44100, channels, 4096}, block.data());
                int limited = 0;
                // Counting starts after the 1237 dry frames, but the bound is half of the whole
                // block. In mono more than 2048 of the 2859 counted samples must sit at a limit,
                // about 72 percent.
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
    // The negative odd sums tell rounding down from truncation: -3 and -4 sum to -7, whose half is
    // -3.5, and must feed -4 rather than -3. The pair of 32767 sums to 65534, which does not fit
    // in 16 bits.
    struct Case {
        std::int16_t left, right;
        float fed;
    };
    for (Case c : {Case{1, 0, 0},
                   {-1, 0, -1},
                   {3, 4, 3},
                   {-3, -4, -4},
                   {32767, 32767, 32767},
                   {-32768, -32768, -32768},
                   {-32768, 32767, -1}}) {
        SCOPED_TRACE(testing::Message() << c.left << "," << c.right);
        // Each case needs a new engine: the cursor then stands at cell 0 and the line is silent,
        // so no feedback is added to what is written there.
        TestEngine e({44100, 2, 1});
        std::int16_t frame[2] = {c.left, c.right};
        e.process({44100, 2, 1}, frame);
        EXPECT_EQ(e.network().cells[0], c.fed);
    }
}

// Seven blocks make 7000 frames, so comb 0 wraps five times and stops at 7000 - 6185 = 815. The
// blocks are shorter than every comb, so the combs wrap in the middle of a block. The default
// quality has to run all lines for this to hold.
TEST(Network, CursorsAdvanceByFramesModuloLength) {
    TestEngine e({48000, 1, 1000});
    std::vector<std::int16_t> block = testSignal(1000, 1);
    for (int n = 0; n < 7; ++n) e.process({48000, 1, 1000}, block.data());
    for (const CombLine& c : e.network().combs) EXPECT_EQ(c.cursor - e.network().cells, c.offset + 7000 % c.length);
    for (const AllpassLine& a : e.network().allpasses)
        EXPECT_EQ(a.cursor - e.network().cells, a.offset + 7000 % a.length);
}

// Lines that low quality does not run keep contents, cursors and states,
// and pick up exactly where they stopped.
TEST(Network, IdleLinesResumeAfterAQualitySwitch) {
    const AudioFormat f{44100, 2, 512};
    TestEngine e(f);
    ReferenceReverb ref;
    ref.prepare();
    ref.blockFrames = 512;
    std::vector<std::int16_t> signal = testSignal(512 * 30, 2);
    // Sets the quality on both sides, then feeds both the same blocks of 512 frames, which are
    // 1024 samples. A failed ASSERT leaves only this lambda, so the snapshots and checks after it
    // still run.
    auto run = [&](int from, int blocks, int quality) {
        e.parameters.set(Parameter::Quality, quality);
        ref.quality = quality;
        for (int b = from; b < from + blocks; ++b) {
            std::vector<std::int16_t> mine(signal.begin() + b * 1024, signal.begin() + (b + 1) * 1024);
            std::vector<std::int16_t> theirs = mine;
            e.process(f, mine.data());
            ref.process(theirs.data(), 512);
            ASSERT_EQ(mine, theirs) << "block " << b;
        }
    };
    run(0, 10, QualityHigh);
    Snapshot before = snapshot(e.network());
    run(10, 10, QualityLow);
    Snapshot idle = snapshot(e.network());
    // Low quality must leave combs from index 2 and allpasses from index 1 untouched. Allpass
    // contents are not compared here; a change in them would show in the last run against the
    // reference.
    for (int i = 2; i < CombCount; ++i) {
        EXPECT_EQ(lineCells(idle, e.network().combs[i].offset, e.network().combs[i].length),
                  lineCells(before, e.network().combs[i].offset, e.network().combs[i].length));
        EXPECT_EQ(idle.combCursor[i], before.combCursor[i]);
        EXPECT_EQ(idle.combState[i], before.combState[i]);
    }
    for (int j = 1; j < AllpassCount; ++j) EXPECT_EQ(idle.allpassCursor[j], before.allpassCursor[j]);
    // Guards against a low-quality run that moves nothing at all. Ten blocks are 5120 frames,
    // which is 172 past a multiple of 1237, so a running comb 0 cannot land on its old cursor.
    EXPECT_NE(idle.combCursor[0], before.combCursor[0]);
    // Back at high quality the idle lines are heard again, and they match the reference only if
    // they resume with their old contents and positions.
    run(20, 10, QualityHigh);
}

// A cell or comb state that is not finite (no input makes one; only a fault
// from outside could) is found after the piece that hears it, and the lines
// and states are emptied: from the next block on the engine sounds as a
// fresh one fed from there, in either path.
TEST(Network, ANonFiniteCellOrStateOrAResetEmptiesItAndItGoesOnAsAFreshOne) {
    const AudioFormat f{44100, 2, 512};
    const std::vector<std::int16_t> signal = testSignal(512 * 16, 2);
    // Block b of the signal through e, 16-bit or as float planes: the output's bits.
    auto run = [&](TestEngine& e, int b, bool floats) {
        std::vector<std::int16_t> pcm(signal.begin() + b * 1024, signal.begin() + (b + 1) * 1024);
        if (!floats) {
            e.process(f, pcm.data());
            // Widening to 32 bits keeps different samples different, and gives both paths one
            // return type.
            return std::vector<std::uint32_t>(pcm.begin(), pcm.end());
        }
        std::vector<float> planes(1024);
        for (int i = 0; i < 512; ++i) planes[i] = pcm[2 * i] / 32768.0f, planes[512 + i] = pcm[2 * i + 1] / 32768.0f;
        float* io[2] = {planes.data(), planes.data() + 512};
        e.process(f, io, io);
        std::vector<std::uint32_t> bits(planes.size());
        // Comparing bits rather than floats makes the check exact: 0.0 and -0.0 differ, and a NaN
        // equals an identical NaN.
        std::memcpy(bits.data(), planes.data(), planes.size() * sizeof(float));
        return bits;
    };
    // The function finds its target when it is called, not when the table is built. A cursor
    // therefore points at the cell due next after the warm-up blocks, so the very next block reads
    // the fault.
    struct Fault {
        const char* where;
        float& (*cell)(TestEngine&);
    };
    const Fault faults[] = {
        {"comb 0's state", [](TestEngine& e) -> float& { return const_cast<float&>(e.network().combs[0].state); }},
        {"comb 5's state", [](TestEngine& e) -> float& { return const_cast<float&>(e.network().combs[5].state); }},
        {"comb 3's next cell", [](TestEngine& e) -> float& { return *e.network().combs[3].cursor; }},
        {"the last allpass's next cell", [](TestEngine& e) -> float& { return *e.network().allpasses[4].cursor; }},
    };
    for (const Fault& fault : faults) {
        for (float value : {NAN, INFINITY}) {
            for (bool floats : {false, true}) {
                SCOPED_TRACE(testing::Message() << fault.where << " " << value << (floats ? ", float" : ", 16-bit"));
                TestEngine e(f), fresh(f);
                // Eight blocks are 4096 frames, more than the longest comb's 2063, so every line
                // holds signal that must be gone afterwards.
                for (int b = 0; b < 8; ++b) run(e, b, floats);
                fault.cell(e) = value;
                run(e, 8, floats);
                EXPECT_TRUE(networkFinite(e.network()));
                // Block 8 is run but not compared, since it hears the fault. The fresh engine
                // starts at block 9 with empty lines, so anything left in the other engine would
                // show.
                for (int b = 9; b < 16; ++b) ASSERT_EQ(run(e, b, floats), run(fresh, b, floats)) << "block " << b;
            }
        }
    }
    // The same in the short float pieces a plug-in host runs, whose tests
    // have forms of their own: the first piece hears the fault and empties
    // the network, and from the next one on the engine sounds as a fresh
    // one fed from there.
    auto shortPieces = [&](TestEngine& e, int piece, int from) {
        // Plays block 8 of the signal in place, in pieces smaller than the prepared 512 frames,
        // starting at frame from. Each piece length used divides 512, so no frames are left over.
        std::vector<float> planes(1024);
        for (int i = 0; i < 512; ++i)
            planes[i] = signal[8 * 1024 + 2 * i] / 32768.0f, planes[512 + i] = signal[8 * 1024 + 2 * i + 1] / 32768.0f;
        for (int at = from; at < 512; at += piece) {
            float* io[2] = {planes.data() + at, planes.data() + 512 + at};
            e.process(AudioFormat{f.sampleRate, 2, piece}, io, io);
        }
        std::vector<std::uint32_t> bits(planes.size());
        std::memcpy(bits.data(), planes.data(), planes.size() * sizeof(float));
        // The fresh engine starts one piece later, so its first piece is still the plain input.
        // Clearing that piece in both planes, bits 0 to 15 and 512 to 527 for pieces of 16, leaves
        // only frames that should agree.
        for (int i = 0; i < piece; ++i) bits[i] = bits[512 + i] = 0;  // the piece that hears the fault
        return bits;
    };
    for (int piece : {16, 32, 64}) {
        for (const Fault& fault : faults) {
            for (float value : {NAN, INFINITY}) {
                SCOPED_TRACE(testing::Message() << fault.where << " " << value << ", pieces of " << piece);
                TestEngine e(f), fresh(f);
                for (int b = 0; b < 8; ++b) run(e, b, true);
                fault.cell(e) = value;
                const std::vector<std::uint32_t> heard = shortPieces(e, piece, 0);
                EXPECT_TRUE(networkFinite(e.network()));
                EXPECT_EQ(heard, shortPieces(fresh, piece, piece));
            }
        }
    }
    // A host's reset empties the network in place: from there it sounds as
    // a fresh one, at every quality.
    for (int quality : {0, 2}) {
        for (bool floats : {false, true}) {
            SCOPED_TRACE(testing::Message() << "cleared, quality " << quality << (floats ? ", float" : ", 16-bit"));
            TestEngine e(f), fresh(f);
            e.parameters.set(Parameter::Quality, quality);
            fresh.parameters.set(Parameter::Quality, quality);
            for (int b = 0; b < 5; ++b) run(e, b, floats);
            // The quality is not set again after this call, so clear has to empty the lines and
            // yet keep the parameters.
            e.clear();
            for (int b = 5; b < 12; ++b) ASSERT_EQ(run(e, b, floats), run(fresh, b, floats)) << "block " << b;
        }
    }
}

// The engine against the literal reference, sample for sample, across
// formats, block sizes, qualities and parameter moves between blocks.
TEST(Network, AgreesWithTheReferenceEverywhere) {
    struct Case {
        AudioFormat format;
        int quality;
    };
    // The sizes include a single frame, a block as long as comb 0, and 3000 frames, longer than
    // any comb, so that lines wrap within one block. The row with three channels uses two samples
    // per frame, like stereo.
    for (Case c : {Case{{44100, 2, 576}, 2},
                   {{44100, 1, 576}, 2},
                   {{22050, 1, 1}, 0},
                   {{48000, 2, 7}, 1},
                   {{96000, 3, 4096}, 2},
                   {{8000, 1, 1237}, 1},
                   {{11025, 2, 3000}, 0}}) {
        SCOPED_TRACE(testing::Message() << c.format.sampleRate << "/" << c.format.channels << "/"
                                        << c.format.blockFrames << " q" << c.quality);
        TestEngine e(c.format);
        e.parameters.set(Parameter::Quality, c.quality);
        ReferenceReverb ref;
        ref.sampleRate = c.format.sampleRate;
        ref.channels = c.format.channels;
        ref.blockFrames = c.format.blockFrames;
        ref.quality = c.quality;
        ref.prepare();
        const int stride = c.format.channels == 1 ? 1 : 2;
        // Frames that do not fill a last block, 324 of them for blocks of 576, are left
        // unprocessed on both sides and so still compare equal.
        const int frames = 44100;
        std::vector<std::int16_t> mine = testSignal(frames, stride);
        std::vector<std::int16_t> theirs = mine;
        std::uint32_t moves = 0x9E3779B9u;
        for (int done = 0, block = 0; done + c.format.blockFrames <= frames; done += c.format.blockFrames, ++block) {
            // Moves come at blocks 5, 21, 37 and so on, from a fixed seed, so a failure repeats.
            // The large blocks of 4096 and 3000 frames get just one.
            if (block % 16 == 5) {  // a slider move between blocks
                moves = moves * 1664525u + 1013904223u;
                // The top two bits pick the field and other bits give a value from 0 to 16384. If
                // they read 2, bit is 4 and which is 2, the lowpass.
                std::uint32_t bit = 1u << (moves >> 30);
                std::int32_t value = std::int32_t((moves >> 8) % 16385);
                const Parameter fields[4] = {Parameter::Amount, Parameter::Time, Parameter::Lowpass, Parameter::Gain};
                std::int32_t* refFields[4] = {&ref.amount, &ref.time, &ref.lowpass, &ref.gain};
                int which = bit == 1 ? 0 : bit == 2 ? 1 : bit == 4 ? 2 : 3;
                e.parameters.set(fields[which], value);
                *refFields[which] = value;
                // The reference recomputes from its stored field, so the new value must be written
                // first.
                ref.derive(bit);
            }
            e.process(c.format, mine.data() + std::ptrdiff_t(done) * stride);
            ref.process(theirs.data() + std::ptrdiff_t(done) * stride, c.format.blockFrames);
        }
        ASSERT_EQ(mine, theirs);
    }
}

}  // namespace
