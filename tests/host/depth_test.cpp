// Output depth and the dry level: 16-bit sources stay on the player's path,
// 24-bit and float sources take the engine's float path and keep their
// resolution, and --dry takes the dry signal out for a reverb stem.
#include "host/output_file.h"
#include "host/report.h"
#include "host_fixture.h"
#include "signals.h"

#include <cmath>
#include <regex>

namespace {

Audio signal16(int frames, int channels) { return {44100, channels, 0, testSignal(frames, channels, 44100)}; }

// Float samples on the 16-bit grid, as the 16-bit path rounds and limits them.
std::vector<std::int16_t> rounded16(const std::vector<float>& s) {
    // Takes samples where 1.0 is full scale and returns 16-bit steps, so tests can compare a float
    // render with a 16-bit one sample by sample.
    std::vector<std::int16_t> r;
    // The clamp has to come before the cast, because converting an out-of-range double to int16_t
    // is undefined. 1.0 scales to 32768 and becomes 32767, while -1.0 gives exactly -32768. With
    // the default rounding mode nearbyint sends ties to the even neighbour, so 2.5 steps become 2.
    for (float v : s) r.push_back(std::int16_t(std::clamp(std::nearbyint(double(v) * 32768.0), -32768.0, 32767.0)));
    return r;
}

class Depths : public Scratch {
protected:
    Outcome render(std::vector<std::string> args) {
        // Tests here count on these options: several render twice to one output name, and the
        // sample-by-sample comparisons need output as long as the input. args is a copy, so the
        // caller's list stays as it was.
        args.insert(args.begin(), {"-q", "-y", "--no-tail"});
        return runQuillox(args, dir);
    }
};

TEST_F(Depths, TwentyFourBitsInGiveTwentyFourBitsOutWhoseLowByteCarriesSignal) {
    const Audio in = signal16(20000, 2);
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    std::vector<std::int32_t> grid;  // 24-bit samples in libsndfile's 32-bit scale
    // Multiplying keeps negative samples well defined, and -32768 lands exactly on the int32_t
    // minimum. The low 16 bits stay zero, so anything found there after a render came from the
    // processing.
    for (std::int16_t v : in.samples) grid.push_back(std::int32_t(v) * 65536);
    const std::vector<std::int32_t> fine = belowSixteenBits(in.samples, 1);
    writeSamples(at("grid.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, grid);
    writeSamples(at("fine.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, fine);
    for (const char* input : {"grid.wav", "fine.flac"}) {
        SCOPED_TRACE(input);
        Outcome run = render({at(input), at("out.flac")});
        ASSERT_EQ(run.status, 0) << run.err;
        int format = 0;
        std::vector<std::int32_t> out = samplesOf<std::int32_t>(at("out.flac"), &format);
        EXPECT_EQ(format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        ASSERT_EQ(out.size(), in.samples.size());
        std::size_t lowByte = 0;
        // The 24 bits sit at the top of the 32-bit value, so bits 8 to 15 are the lowest byte of
        // the sample: 0x12345600 yields 0x56. The shift binds tighter than the mask.
        for (std::int32_t v : out) lowByte += (v >> 8 & 0xFF) != 0;
        // Evenly spread low bytes would be zero about once in 256 samples, so nine in ten leaves
        // ample room, while padded 16-bit output would count none.
        EXPECT_GT(lowByte, out.size() * 9 / 10);  // the reverb's detail below 16 bits is kept
    }
    // On the 16-bit grid the float path computes what the 16-bit path does
    // before it rounds: 24 bits rounded to 16 are the player's output, give
    // or take the second rounding.
    ASSERT_EQ(render({at("grid.wav"), at("out.wav")}).status, 0);
    ASSERT_EQ(render({at("in16.wav"), at("out16.wav")}).status, 0);
    std::vector<std::int32_t> out24 = samplesOf<std::int32_t>(at("out.wav"));
    std::vector<std::int16_t> out16 = readAudio(at("out16.wav")).samples;
    ASSERT_EQ(out24.size(), out16.size());
    std::size_t same = 0;
    for (std::size_t i = 0; i < out16.size(); ++i) {
        const double to16 = std::nearbyint(out24[i] / 65536.0);
        // Rounding twice can differ by one step. A value of 1.499 steps becomes 384/256 = 1.5 at
        // 24 bits and then 2, where rounding once gives 1. Such near-ties are rare, hence the 99 %
        // required below.
        ASSERT_LE(std::fabs(to16 - out16[i]), 1.0) << i;
        same += to16 == out16[i];
    }
    EXPECT_GT(same, out16.size() * 99 / 100);
}

TEST_F(Depths, FloatInGivesFloatOutAndReportsSamplesBeyondFullScale) {
    const Audio in = signal16(20000, 1);
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    std::vector<float> grid;
    // Dividing by a power of two is exact in float for every 16-bit value, so both renders start
    // from identical samples and the results can be compared without tolerance.
    for (std::int16_t v : in.samples) grid.push_back(float(v) / 32768.0f);
    writeSamples(at("grid.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, grid);
    ASSERT_EQ(render({at("in16.wav"), at("out16.wav")}).status, 0);
    Outcome run = render({at("grid.wav"), at("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("input samples beyond"), std::string::npos) << run.out;
    int format = 0;
    std::vector<float> out = samplesOf<float>(at("out.wav"), &format);
    EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Rounded as the 16-bit path rounds, it is the player's output exactly.
    EXPECT_EQ(firstDifference(rounded16(out), readAudio(at("out16.wav")).samples), -1);

    std::vector<float> loud = grid;
    // The grid itself stays within -1.0 to 1.0, so these 100 samples are the only ones over full
    // scale and the reported count must be exactly 100.
    for (std::size_t i = 1000; i < 1100; ++i) loud[i] = 1.5f;
    writeSamples(at("loud.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, loud);
    run = render({at("loud.wav"), at("out.wav")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The leading "; " keeps a larger count that merely ends in 100, such as 1100, from matching.
    EXPECT_NE(run.out.find("; 100 input samples beyond full scale"), std::string::npos) << run.out;
    out = samplesOf<float>(at("out.wav"));
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 1.0f);  // kept, not clipped
    EXPECT_EQ(run.out.find(" 0 samples beyond full scale"), std::string::npos) << run.out;
}

TEST_F(Depths, SixteenBitsStayOnThePlayersPathAndOthersAreRoundedOrDithered) {
    const Audio in = signal16(20000, 2);
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    ASSERT_EQ(render({at("in16.wav"), at("default.wav")}).status, 0);
    ASSERT_EQ(render({"--depth", "16", at("in16.wav"), at("asked.wav")}).status, 0);
    EXPECT_EQ(slurp(at("asked.wav")), slurp(at("default.wav")));
    std::vector<std::int16_t> player = pluginOutput(in, Parameters{}, 576, 0);
    player.resize(in.samples.size());
    EXPECT_EQ(firstDifference(readAudio(at("default.wav")).samples, player), -1);

    // 16 bits from a 24-bit source: its float render rounded, or dithered by
    // at most a step, the same on every run.
    std::vector<std::int32_t> fine;
    for (std::size_t i = 0; i < in.samples.size(); ++i) fine.push_back(std::int32_t(in.samples[i]) * 65536 + 0x3700);
    writeSamples(at("fine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, fine);
    ASSERT_EQ(render({"--depth", "float", at("fine.wav"), at("float.wav")}).status, 0);
    ASSERT_EQ(render({"--depth", "16", at("fine.wav"), at("plain.wav")}).status, 0);
    Outcome dithered16 = render({"--depth", "16", "--dither", at("fine.wav"), at("dither.wav")});
    ASSERT_EQ(dithered16.status, 0);
    EXPECT_EQ(dithered16.err, "");
    ASSERT_EQ(render({"--depth", "16", "--dither", at("fine.wav"), at("again.wav")}).status, 0);
    const std::vector<std::int16_t> plain = readAudio(at("plain.wav")).samples;
    const std::vector<std::int16_t> dithered = readAudio(at("dither.wav")).samples;
    EXPECT_EQ(readAudio(at("plain.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_EQ(firstDifference(plain, rounded16(samplesOf<float>(at("float.wav")))), -1);
    ASSERT_EQ(dithered.size(), plain.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        ASSERT_LE(std::abs(dithered[i] - plain[i]), 1) << i;
        moved += dithered[i] != plain[i];
    }
    EXPECT_GT(moved, plain.size() / 10);
    EXPECT_EQ(slurp(at("again.wav")), slurp(at("dither.wav")));

    // Where no render is written as 16 bits, --dither is said to change
    // nothing, once, and the render goes on as without it.
    struct Case {
        std::vector<std::string> args;
        std::string without;  // the same render without --dither
    };
    const Case unchanged[] = {
        {{at("in16.wav"), at("d1.wav")}, at("default.wav")},
        {{"--depth", "float", at("fine.wav"), at("d2.wav")}, at("float.wav")},
        {{"--depth", "24", at("fine.wav"), at("d3.wav")}, ""},
        {{"--depth", "24", "--outdir", at("batch"), at("fine.wav"), at("in16.wav")}, ""},
    };
    for (const Case& c : unchanged) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--dither");
        Outcome run = render(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("--dither does nothing here"), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!c.without.empty()) {
            // The samples, not the bytes: a float WAV's PEAK chunk carries
            // the time it was written.
            EXPECT_EQ(samplesOf<float>(args.back()), samplesOf<float>(c.without));
        }
    }
}

// The summary tells what the file holds: a render beyond full scale
// written at 16 or 24 bits peaks at the limit, and the samples clipped are
// those written there, dithered or not; --null counts what the file would
// hold.
TEST_F(Depths, TheSummaryCountsTheSamplesWrittenAtTheOutputsDepth) {
    std::vector<std::int32_t> square;  // full scale; at gain 100 % the render goes far beyond it
    for (int i = 0; i < 2 * 20000; ++i) square.push_back(i / 200 % 2 ? 0x7FFFFF00 : INT32_MIN);
    writeSamples(at("square24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, square);
    writeSamples(at("square16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, square);
    struct Case {
        const char* input;
        std::vector<std::string> depth;
        std::int32_t top;  // the positive limit in libsndfile's 32-bit scale
    };
    const Case cases[] = {
        {"square24.wav", {"--depth", "16"}, 0x7FFF0000},
        {"square24.wav", {"--depth", "16", "--dither"}, 0x7FFF0000},
        {"square16.wav", {"--depth", "24"}, 0x7FFFFF00},
    };
    const std::regex summary(R"(peak (-?[\d.]+) dBFS, (\d+) samples clipped)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + (" " + c.depth.back()));
        std::vector<std::string> args = c.depth;
        args.insert(args.end(), {"--gain", "100%", at(c.input), at("out.wav")});
        Outcome run = render(args);
        ASSERT_EQ(run.status, 0) << run.err;
        long long atLimits = 0;
        double peak = 0;
        for (std::int32_t v : samplesOf<std::int32_t>(at("out.wav"))) {
            atLimits += v == c.top || v == INT32_MIN;
            peak = std::max(peak, std::fabs(double(v)) / 2147483648.0);
        }
        ASSERT_GT(atLimits, 1000);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(run.out, m, summary)) << run.out;
        EXPECT_NEAR(std::stod(m[1]), 20 * std::log10(peak), 0.05);
        EXPECT_EQ(std::stoll(m[2]), atLimits);
        args.back() = "--null";
        Outcome null = render(args);
        ASSERT_TRUE(std::regex_search(null.out, m, summary)) << null.out;
        EXPECT_EQ(std::stoll(m[2]), atLimits);
    }
}

// What the meter makes of samples at and near the limits of each depth:
// float samples at +-1.0 are at full scale, as any integer depth would
// hold them at its limit; a NaN is silence at 16 or 24 bits, and beyond
// every level in a float file, never a peak of -inf.
TEST(WrittenSamples, AreCountedAtTheLimitsOfTheirDepth) {
    const float below = std::nextafter(1.0f, 0.0f);
    struct Case {
        Depth depth;
        std::vector<float> samples;
        std::int64_t clipped;
        double peak;
    };
    const Case cases[] = {
        {Depth::Float, {1.0f, -1.0f, below, -below, 0.5f}, 2, 1.0},
        {Depth::Float, {1.5f, -2.0f, 0.25f}, 2, 2.0},
        {Depth::Float, {0.25f, NAN}, 1, INFINITY},
        {Depth::Pcm16, {32767.4f / 32768, -1.0f, 0.5f}, 2, 1.0},
        {Depth::Pcm16, {32766.4f / 32768, 4.0f}, 1, 32767 / 32768.0},
        {Depth::Pcm16, {0.25f, NAN}, 0, 0.25},
        {Depth::Pcm24, {below, 0.5f}, 1, 8388607 / 8388608.0},
        {Depth::Pcm24, {-below, INFINITY}, 2, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.depth) << " " << c.samples.front());
        OutputSamples written(c.depth, false);
        const std::int32_t* steps = written.convert(c.samples.data(), std::int64_t(c.samples.size()));
        if (c.depth == Depth::Float) {
            EXPECT_EQ(steps, nullptr);  // written as they are
        } else {
            const std::int32_t limit = c.depth == Depth::Pcm24 ? 8388608 : 32768;
            for (std::size_t i = 0; i < c.samples.size(); ++i) {
                EXPECT_GE(steps[i], -limit);
                EXPECT_LT(steps[i], limit);
                if (std::isnan(c.samples[i])) {
                    EXPECT_EQ(steps[i], 0);
                }
            }
        }
        EXPECT_EQ(written.clipped(), c.clipped);
        EXPECT_EQ(written.peak(), c.peak);
    }
    // An infinite peak reads as one in the summary.
    RenderStats stats;
    stats.peak = INFINITY;
    char* line = nullptr;
    std::size_t size = 0;
    std::FILE* to = open_memstream(&line, &size);
    printSummary(to, "out.wav", stats, 44100, 0, true, 0);
    std::fclose(to);
    EXPECT_NE(std::string(line).find("peak +inf dBFS"), std::string::npos) << line;
    std::free(line);
}

TEST_F(Depths, DryZeroLeavesTheReverbAlone) {
    const Audio in = signal16(20000, 2);
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    ASSERT_EQ(render({"--depth", "float", at("in16.wav"), at("full.wav")}).status, 0);
    ASSERT_EQ(render({"--depth", "float", "--dry", "0", at("in16.wav"), at("wet.wav")}).status, 0);
    ASSERT_EQ(render({"--depth", "float", "--dry", "50%", at("in16.wav"), at("half.wav")}).status, 0);
    const std::vector<float> full = samplesOf<float>(at("full.wav")), wet = samplesOf<float>(at("wet.wav")),
                             half = samplesOf<float>(at("half.wav"));
    ASSERT_EQ(full.size(), in.samples.size());
    ASSERT_EQ(wet.size(), full.size());
    ASSERT_EQ(half.size(), full.size());
    // A gain() of 16384 is unity here.
    const double gain = Parameters{}.gain() / 16384.0;  // the output gain scales the dry signal too
    for (std::size_t i = 0; i < full.size(); ++i) {
        const double dry = gain * in.samples[i] / 32768.0;
        // Input and settings match apart from the dry level, so subtracting cancels the reverb and
        // leaves the dry part. At unity gain a sample of 16384 gives 0.5 here and 0.25 for the
        // half render. The tolerance is about a thirtieth of a 16-bit step.
        ASSERT_NEAR(full[i] - wet[i], dry, 1e-6) << i;
        ASSERT_NEAR(half[i] - wet[i], dry / 2, 1e-6) << i;
    }
    // The player's path takes the same dry level, and at 100 % is the player's sound.
    ASSERT_EQ(render({"--dry", "0", at("in16.wav"), at("wet16.wav")}).status, 0);
    // Matching the rounded float stem shows the dry signal is left out before rounding, not
    // subtracted from finished 16-bit samples.
    EXPECT_EQ(firstDifference(readAudio(at("wet16.wav")).samples, rounded16(wet)), -1);
    ASSERT_EQ(render({"--dry", "100", at("in16.wav"), at("dry100.wav")}).status, 0);
    ASSERT_EQ(render({at("in16.wav"), at("default.wav")}).status, 0);
    EXPECT_EQ(slurp(at("dry100.wav")), slurp(at("default.wav")));
}

// On the float path the tail runs until the output would be written as zero
// at 24 bits, whatever the output's depth: its last frame is at or above
// half a 24-bit step, and the comb line before it holds nothing far above.
TEST_F(Depths, FloatAndTwentyFourBitTailsEndBelowHalfATwentyFourBitStep) {
    constexpr std::int64_t LongestCombLine = 2063;  // frames
    constexpr double HalfStep = 1.0 / 16777216;     // of 24 bits, in full-scale units
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal16(8000, 2));
    for (const char* depth : {"float", "24"}) {
        SCOPED_TRACE(depth);
        Outcome run = runQuillox({"-q", "-y", "--time", "1s", "--depth", depth, at("in16.wav"), at("out.wav")}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out.find("cut"), std::string::npos) << run.out;
        const std::vector<float> out = samplesOf<float>(at("out.wav"));
        ASSERT_GT(out.size(), std::size_t(2 * (8000 + LongestCombLine)));
        const float last = std::max(std::fabs(out[out.size() - 2]), std::fabs(out.back()));
        EXPECT_GE(last, HalfStep);
        // A tail ended at a higher level would end on a sample at that level.
        const float end = *std::max_element(out.end() - 2 * LongestCombLine, out.end(),
                                            [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_LT(std::fabs(end), 16 * HalfStep);
    }
}

TEST_F(Depths, RefusesWhatCannotBeWritten) {
    writeAudio(at("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal16(1000, 1));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The input is valid in each case, so only the options or the output type can cause the
    // refusal. 101 lies just past the limit, and nan needs its own case because every ordered
    // comparison with it is false, so a check for "below 0 or above 100" would let it through.
    const Case cases[] = {
        {{"--depth", "20", at("in16.wav"), at("out.wav")}, "--depth: '20' is no depth: give 16, 24 or float"},
        {{"--depth", "float", at("in16.wav"), at("out.flac")}, "FLAC holds no float samples"},
        {{"--dry", "101", at("in16.wav"), at("out.wav")}, "'101' is out of range: give 0..100 %"},
        {{"--dry", "nan", at("in16.wav"), at("out.wav")}, "'nan' is not a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome run = render(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Nothing in this test creates either name beforehand, so a file found here would have
        // been left by a refused run.
        EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
        EXPECT_FALSE(std::filesystem::exists(at("out.flac")));
    }
}

}  // namespace
