// The block kernel against the literal reference over long random material:
// every kernel form the processor can run, mono and two channels, block
// sizes from 1 to 4096 (dividing the line lengths or not, smaller and larger
// than the lines), with quality switches and slider moves between blocks.
// Samples must agree after every block, and the whole network (every cell,
// cursor and comb state) at regular points and at the end.
#include "reference_reverb.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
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

void expectSameNetwork(const DelayNetwork& n, const ReferenceReverb& ref) {
    ASSERT_EQ(std::size_t(delayMemoryLength), ref.memory().size());
    for (int k = 0; k < delayMemoryLength; ++k)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(n.cells[k]), std::bit_cast<std::uint32_t>(ref.memory()[std::size_t(k)]))
            << "cell " << k;
    for (int i = 0; i < CombCount; ++i) {
        EXPECT_EQ(n.combs[i].cursor - n.cells, ref.cursor(i)) << "comb " << i;
        EXPECT_EQ(std::bit_cast<std::uint32_t>(n.combs[i].state), std::bit_cast<std::uint32_t>(ref.state(i)))
            << "comb " << i;
    }
    for (int j = 0; j < AllpassCount; ++j) EXPECT_EQ(n.allpasses[j].cursor - n.cells, ref.cursor(CombCount + j));
}

// Every form up to the fastest: a processor that runs one runs those below.
std::vector<KernelForm> runnableForms() {
    std::vector<KernelForm> forms;
    for (int f = 0; f <= int(fastestKernelForm()); ++f) forms.push_back(KernelForm(f));
    return forms;
}

struct Schedule {
    int channels, blockFrames, rate, time = infoOf(Parameter::Time).defaultValue;
};

// The 16-bit material as float planes, full scale 1.0: every value exact.
struct Planes {
    std::vector<float> left, right;
    Planes(const std::vector<std::int16_t>& s, int stride) {
        for (std::size_t k = 0; k < s.size(); k += std::size_t(stride)) {
            left.push_back(float(s[k]) / 32768.0f);
            if (stride == 2) right.push_back(float(s[k + 1]) / 32768.0f);
        }
    }
};

// A float result against the literal form's unrounded result y (16-bit
// units): the nearest single to y / 32768. With two channels the 16-bit
// path rounds y straight from double; where that nearest single lies
// exactly on a half step while y does not, the engine gives its neighbour
// on y's side, so that rounding to 16 bits still gives the 16-bit sample.
void expectFloatResult(float got, double y, bool twoChannels, std::int16_t sample, int block, int frame, int channel) {
    const float nearest = float(y / 32768.0);
    const double steps = double(nearest) * 32768.0;
    if (twoChannels && steps - std::floor(steps) == 0.5 && steps != y) {
        const float towards = std::nextafter(nearest, y > steps ? INFINITY : -INFINITY);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(towards))
            << "float path, block " << block << " frame " << frame << " channel " << channel << ": y " << y;
    } else {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(nearest))
            << "float path, block " << block << " frame " << frame << " channel " << channel << ": y " << y;
    }
    const double rounded = std::nearbyint(double(got) * 32768.0);
    ASSERT_EQ(std::int16_t(std::clamp(rounded, -32768.0, 32767.0)), sample)
        << "16-bit rounding of the float result, block " << block << " frame " << frame;
}

// Three engines over one long run: the 16-bit path, the float path in place
// and the float path into other buffers, against the literal form. Between
// blocks, now and then a quality click (also to values outside the levels),
// a slider move, or every parameter marked changed at once, as Cancel and
// Reset do. The 16-bit path must give the literal form's samples, and the
// float paths the literal form's unrounded results / 32768 (see
// expectFloatResult).
void runAgainstReference(KernelForm form, Schedule c, int totalFrames, std::uint64_t seed, double dry = 1.0) {
    Random r{seed};
    const AudioFormat format{c.rate, c.channels, c.blockFrames};
    const int stride = c.channels == 1 ? 1 : 2;
    TestEngine engines[3];
    for (TestEngine& e : engines) {
        e.limitKernel(form);
        e.setDryLevel(dry);
        e.prepare(format);
        ASSERT_EQ(e.kernelForm(), form);
        e.parameters.set(Parameter::Time, c.time);
    }
    ReferenceReverb ref;
    ref.time = c.time;
    ref.sampleRate = c.rate;
    ref.channels = c.channels;
    ref.blockFrames = c.blockFrames;
    ref.dry = dry;
    ref.prepare();

    std::vector<std::int16_t> material = randomMaterial(r, totalFrames, stride);
    std::vector<std::int16_t> expected = material;
    Planes inPlace(material, stride), source(material, stride), apart(material, stride);
    const Parameter fields[4] = {Parameter::Amount, Parameter::Time, Parameter::Lowpass, Parameter::Gain};
    std::int32_t* refFields[4] = {&ref.amount, &ref.time, &ref.lowpass, &ref.gain};
    const int blocks = totalFrames / c.blockFrames;
    const int checkEvery = blocks / 8 + 1;
    for (int b = 0; b < blocks; ++b) {
        switch (r.below(12)) {
            case 0: {
                static const std::int32_t qualities[] = {0, 1, 2, 0, 1, 2, -1, 7};
                std::int32_t q = qualities[r.below(8)];
                for (TestEngine& e : engines) e.parameters.set(Parameter::Quality, q);
                ref.quality = q;
                break;
            }
            case 1: {
                int which = r.below(4);
                std::int32_t value = r.below(16385);
                for (TestEngine& e : engines) e.parameters.set(fields[which], value);
                *refFields[which] = value;
                ref.derive(1u << which);
                break;
            }
            case 2:
                for (TestEngine& e : engines) e.parameters.markAll();
                ref.derive(DirtyAll);
                break;
            default: break;
        }
        const std::ptrdiff_t at = std::ptrdiff_t(b) * c.blockFrames * stride;
        const std::ptrdiff_t frame = std::ptrdiff_t(b) * c.blockFrames;
        engines[0].process(format, material.data() + at);
        float* own[2] = {inPlace.left.data() + frame, stride == 2 ? inPlace.right.data() + frame : nullptr};
        engines[1].process(format, own, own);
        const float* in[2] = {source.left.data() + frame, stride == 2 ? source.right.data() + frame : nullptr};
        float* out[2] = {apart.left.data() + frame, stride == 2 ? apart.right.data() + frame : nullptr};
        engines[2].process(format, in, out);
        ref.process(expected.data() + at, c.blockFrames);

        for (std::ptrdiff_t k = at; k < at + std::ptrdiff_t(c.blockFrames) * stride; ++k)
            ASSERT_EQ(material[std::size_t(k)], expected[std::size_t(k)]) << "block " << b << " sample " << k - at;
        FlushedArithmetic mode;  // a result too small for a normal single is zero, as in the engine
        for (int i = 0; i < c.blockFrames; ++i) {
            for (int ch = 0; ch < stride; ++ch) {
                const double y = ref.unrounded()[std::size_t(i * stride + ch)];
                const std::int16_t sample = expected[std::size_t(at + i * stride + ch)];
                const std::size_t n = std::size_t(frame + i);
                for (float got :
                     {ch == 0 ? inPlace.left[n] : inPlace.right[n], ch == 0 ? apart.left[n] : apart.right[n]}) {
                    expectFloatResult(got, y, stride == 2, sample, b, i, ch);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
        if (b % checkEvery == 0) {
            SCOPED_TRACE(testing::Message() << "after block " << b);
            for (const TestEngine& e : engines) expectSameNetwork(e.network(), ref);
            if (testing::Test::HasFatalFailure()) return;
        }
    }
    for (const TestEngine& e : engines) expectSameNetwork(e.network(), ref);
}

TEST(Exactness, EveryBlockSizeAgreesWithTheLiteralForm) {
    // 37, 53, 71, 97 and 307 are allpass lengths, 1237 and 2063 comb
    // lengths; the others divide none of the lines or straddle them. 8, 16,
    // 32 and 64 are the short runs that interleave their allpasses with the
    // combs.
    const int sizes[] = {1,   2,   3,   4,   5,   7,    8,    16,   32,   36,   37,   38,   53,  64,
                         100, 127, 128, 129, 307, 576, 1000, 1236, 1237, 1238, 2063, 3001, 4096};
    for (KernelForm form : runnableForms()) {
        for (int channels : {1, 2}) {
            for (int size : sizes) {
                SCOPED_TRACE(testing::Message()
                             << "form " << int(form) << " channels " << channels << " block " << size);
                const int frames = size < 16 ? 30000 : 120000;
                runAgainstReference(form, {channels, size, 44100}, frames, std::uint64_t(size * 2 + channels));
                if (testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Other rates change only the coefficients; 11025 with short times gives
// gains that are subnormal as singles, which the flush makes zero.
TEST(Exactness, OtherRatesAgreeWithTheLiteralForm) {
    for (KernelForm form : runnableForms()) {
        for (Schedule s : {Schedule{2, 576, 11025, 0}, {1, 441, 8000}, {2, 999, 96000}, {1, 2048, 192000}}) {
            SCOPED_TRACE(testing::Message() << "form " << int(form) << " rate " << s.rate);
            runAgainstReference(form, s, 200000, std::uint64_t(s.rate));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

// A dry level below 1 scales the dry samples of both paths alike, in long
// blocks and in the short ones that interleave their passes.
TEST(Exactness, DryLevelsAgreeWithTheLiteralForm) {
    for (KernelForm form : runnableForms()) {
        for (double dry : {0.0, 0.5, 0.3}) {
            for (int channels : {1, 2}) {
                for (int block : {576, 16}) {
                    SCOPED_TRACE(testing::Message() << "form " << int(form) << " dry " << dry << " channels "
                                                    << channels << " block " << block);
                    runAgainstReference(form, {channels, block, 44100}, 60000, std::uint64_t(channels + 7), dry);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

// prepare picks the fastest form, so that the host gets it without asking,
// and a limit keeps it lower. Each piece is counted by the code that ran it,
// which knows the instruction set it was compiled for: a dispatch that
// falls through to another form, or a form built with the wrong flags, shows
// here although every form sounds the same. Which form is fastest is judged
// by the compiler's runtime, which reads the processor and the system's
// saving of the 256-bit registers on its own.
TEST(KernelForms, TheFormChosenAtPrepareIsTheFormThatRuns) {
#if defined(__i386__) || defined(__x86_64__)
    const KernelForm usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2") ? KernelForm::Avx512
                              : __builtin_cpu_supports("avx2")                                    ? KernelForm::Avx2
                                                               : KernelForm::Baseline;
    EXPECT_EQ(fastestKernelForm(), usable);
#endif
    const AudioFormat format{44100, 2, 100};
    const AudioFormat longer{44100, 2, 450};  // three pieces: the wet buffer holds 2 x 100 frames
    std::vector<std::int16_t> block = testSignal(450, 2);
    for (KernelForm limit : {KernelForm::Baseline, KernelForm::Avx2, KernelForm::Avx512}) {
        SCOPED_TRACE(testing::Message() << "limit " << int(limit));
        const KernelForm chosen = std::min(limit, fastestKernelForm());
        TestEngine e;
        e.limitKernel(limit);
        for (int round = 0; round < 2; ++round) {  // a second prepare starts the count afresh
            e.prepare(format);
            EXPECT_EQ(e.kernelForm(), chosen);
            e.process(format, block.data());
            e.process(longer, block.data());
            for (int form = 0; form < KernelFormCount; ++form)
                EXPECT_EQ(e.piecesRun(KernelForm(form)), KernelForm(form) == chosen ? 4u : 0u) << "form " << form;
        }
    }
    std::printf("fastest form on this processor: %s\n", kernelFormName(fastestKernelForm()));
}

// Results far beyond 16 bits keep their sign in every form and every part
// of the output stage (eight, four and one frame at a time): a rounding of
// them to 32 bits would give the integer indefinite, -2^31, and a huge
// positive result would come out as -32768.
TEST(KernelForms, TheOutputLimitKeepsTheSignOfTheOverload) {
    constexpr int Frames = 13;  // 8 + 4 + 1
    struct Case {
        std::int16_t in;
        std::int32_t gain;
        std::int16_t out;
    };
    for (KernelForm form : runnableForms()) {
        for (int channels : {1, 2}) {
            for (Case c : {Case{1, INT_MAX, 32767},
                           {-1, INT_MAX, -32768},
                           {32767, INT_MAX, 32767},
                           {1, INT_MIN, -32768},
                           {-32768, INT_MIN, 32767}}) {
                SCOPED_TRACE(testing::Message() << "form " << int(form) << ", " << channels << " channels, " << c.in
                                                << " x gain " << c.gain);
                TestEngine e;
                e.limitKernel(form);
                e.parameters.assign(Parameter::Gain, c.gain);
                e.prepare({44100, channels, Frames});
                ASSERT_EQ(e.kernelForm(), form);
                std::vector<std::int16_t> block(std::size_t(Frames * channels), c.in);
                e.process({44100, channels, Frames}, block.data());
                for (std::size_t k = 0; k < block.size(); ++k) ASSERT_EQ(block[k], c.out) << "sample " << k;
            }
        }
    }
}

}  // namespace
