// The block kernel against the literal reference over long random material:
// every kernel form the processor can run, mono and two channels, block
// sizes from 1 to 4096 (dividing the line lengths or not, smaller and larger
// than the lines), with quality switches and slider moves between blocks.
// Samples must agree after every block, and the whole network (every cell,
// cursor and comb state) at regular points and at the end.
#include "reference_reverb.h"
#include "reverb/network.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

// A small, fixed generator: the same material on every platform.
struct Random {
    std::uint64_t s;
    std::uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return std::uint32_t(s >> 33);
    }
    int below(int n) { return int(next() % std::uint32_t(n)); }
};

// Loud noise, quiet noise, silence and full-scale squares in random runs,
// so that the lines see large values, values that decay towards the
// subnormal range, and limiting.
std::vector<std::int16_t> randomMaterial(Random& r, int frames, int stride) {
    std::vector<std::int16_t> s(std::size_t(frames) * std::size_t(stride));
    int kind = 0, left = 0;
    for (std::size_t k = 0; k < s.size(); ++k) {
        if (left-- == 0) {
            kind = r.below(4);
            left = 1 + r.below(30000);
        }
        std::int32_t v = 0;
        if (kind == 0) v = std::int32_t(r.next() % 65536u) - 32768;
        if (kind == 1) v = std::int32_t(r.next() % 9u) - 4;
        if (kind == 3) v = (k / 97) % 2 ? 32767 : -32768;
        s[k] = std::int16_t(v);
    }
    return s;
}

void expectSameNetwork(const ReferenceReverb& ref) {
    ASSERT_EQ(std::size_t(delayMemoryLength), ref.memory().size());
    for (int k = 0; k < delayMemoryLength; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(delayMemory[k]), std::bit_cast<std::uint32_t>(ref.memory()[std::size_t(k)]))
            << "cell " << k;
    for (int i = 0; i < CombCount; ++i) {
        EXPECT_EQ(combLines[i].cursor - delayMemory, ref.cursor(i)) << "comb " << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(combLines[i].state), std::bit_cast<std::uint32_t>(ref.state(i)))
            << "comb " << i;
    }
    for (int j = 0; j < AllpassCount; ++j) EXPECT_EQ(allpassLines[j].cursor - delayMemory, ref.cursor(CombCount + j));
}

std::vector<KernelPath> runnablePaths() {
    std::vector<KernelPath> paths{KernelBaseline};
    if (fastestKernelPath() != KernelBaseline) paths.push_back(fastestKernelPath());
    return paths;
}

struct Schedule { int channels, blockFrames, rate, time = DefaultTime; };

// One long run: between blocks, now and then a quality click (also to
// values outside the levels), a slider move, or every parameter marked
// changed at once, as Cancel and Reset do.
void runAgainstReference(KernelPath path, Schedule c, int totalFrames, std::uint64_t seed) {
    Random r{seed};
    const AudioFormat format{c.rate, c.channels, c.blockFrames};
    const int stride = c.channels == 1 ? 1 : 2;
    freshNetwork(format);
    reverbSettings.time = c.time;
    dirtySet.store(DirtyAll);
    kernelPath = path;
    ReferenceReverb ref;
    ref.time = c.time;
    ref.sampleRate = c.rate;
    ref.channels = c.channels;
    ref.blockFrames = c.blockFrames;
    ref.prepare();

    std::vector<std::int16_t> material = randomMaterial(r, totalFrames, stride);
    std::vector<std::int16_t> expected = material;
    std::atomic<std::int32_t>* fields[4] = {&reverbSettings.amount, &reverbSettings.time, &reverbSettings.lowpass,
                                            &reverbSettings.gain};
    std::int32_t* refFields[4] = {&ref.amount, &ref.time, &ref.lowpass, &ref.gain};
    const int blocks = totalFrames / c.blockFrames;
    const int checkEvery = blocks / 8 + 1;
    for (int b = 0; b < blocks; ++b) {
        switch (r.below(12)) {
            case 0: {
                static const std::int32_t qualities[] = {0, 1, 2, 0, 1, 2, -1, 7};
                std::int32_t q = qualities[r.below(8)];
                reverbSettings.quality = q;
                ref.quality = q;
                break;
            }
            case 1: {
                int which = r.below(4);
                std::int32_t value = r.below(16385);
                fields[which]->store(value);
                *refFields[which] = value;
                dirtySet.fetch_or(1u << which, std::memory_order_release);
                ref.derive(1u << which);
                break;
            }
            case 2:
                dirtySet.store(DirtyAll, std::memory_order_release);
                ref.derive(DirtyAll);
                break;
            default: break;
        }
        const std::ptrdiff_t at = std::ptrdiff_t(b) * c.blockFrames * stride;
        processBlock(format, material.data() + at);
        ref.process(expected.data() + at, c.blockFrames);
        for (std::ptrdiff_t k = at; k < at + std::ptrdiff_t(c.blockFrames) * stride; ++k)
            ASSERT_EQ(material[std::size_t(k)], expected[std::size_t(k)]) << "block " << b << " sample " << k - at;
        if (b % checkEvery == 0) {
            SCOPED_TRACE(testing::Message() << "after block " << b);
            expectSameNetwork(ref);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    expectSameNetwork(ref);
}

TEST(Exactness, EveryBlockSizeAgreesWithTheLiteralForm) {
    // 37, 53, 71, 97 and 307 are allpass lengths, 1237 and 2063 comb
    // lengths; the others divide none of the lines or straddle them.
    const int sizes[] = {1, 2, 3, 4, 5, 7, 8, 36, 37, 38, 53, 64, 100, 127, 128, 129,
                         307, 576, 1000, 1236, 1237, 1238, 2063, 3001, 4096};
    for (KernelPath path : runnablePaths()) {
        for (int channels : {1, 2}) {
            for (int size : sizes) {
                SCOPED_TRACE(testing::Message() << "path " << path << " channels " << channels << " block " << size);
                const int frames = size < 16 ? 30000 : 120000;
                runAgainstReference(path, {channels, size, 44100}, frames, std::uint64_t(size * 2 + channels));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Other rates change only the coefficients; 11025 with short times gives
// gains that are subnormal as singles, which the flush makes zero.
TEST(Exactness, OtherRatesAgreeWithTheLiteralForm) {
    for (KernelPath path : runnablePaths()) {
        for (Schedule s : {Schedule{2, 576, 11025, 0}, {1, 441, 8000}, {2, 999, 96000}, {1, 2048, 192000}}) {
            SCOPED_TRACE(testing::Message() << "path " << path << " rate " << s.rate);
            runAgainstReference(path, s, 200000, std::uint64_t(s.rate));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// buildNetwork picks the fastest form, so that the host gets it without asking.
TEST(KernelPaths, PrepareChoosesTheFastestForm) {
    freshNetwork({44100, 2, 576});
    EXPECT_EQ(kernelPath, fastestKernelPath());
    if (fastestKernelPath() == KernelBaseline) std::printf("only the baseline kernel runs on this processor\n");
}

}  // namespace
