// Inputs the host must not take at face value: non-finite samples, files
// and streams that end before their header says, sample rates no device
// runs, standard output that is the input file; and the dither and depth
// each input gets.
#include "host/input_file.h"
#include "host_fixture.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <regex>

namespace {

// Overwrites `bytes` at `offset` of a file: a header field patched.
void patch(const std::string& path, long offset, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(offset);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> little32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

std::vector<float> floatSignal(int frames, int channels) {
    std::vector<float> s;
    for (std::int16_t v : testSignal(frames, channels)) s.push_back(float(v) / 32768.0f);
    return s;
}

class Inputs : public Scratch {};

// A 24-bit source for 16-bit output: its float render is what the dither
// sees, so the error of each dithered sample is known.
class Dither : public Scratch {
protected:
    void SetUp() override {
        Scratch::SetUp();
        writeSamples(at("fine.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, belowSixteenBits(testSignal(60000, 2), 7));
    }
    void render(std::vector<std::string> args, const std::string& output) {
        args.insert(args.begin(), {"-q", "--no-tail"});
        args.insert(args.end(), {at("fine.wav"), at(output)});
        Outcome run = runQuillox(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
    }
};

// Triangular dither of one step each way makes the error of a sample
// independent of where the exact value falls between two steps: mean 0 and
// mean square 1/4 step² (rounding's 1/12 and the dither's 1/6) whatever the
// fraction. Rectangular dither gives f(1 - f) there, plain rounding f² or
// (1 - f)².
TEST_F(Dither, SixteenBitDitherIsTriangular) {
    render({"--depth", "float"}, "exact.wav");
    render({"--depth", "16", "--dither"}, "dithered.wav");
    const std::vector<float> exact = samplesOf<float>(at("exact.wav"));
    const std::vector<std::int16_t> dithered = readAudio(at("dithered.wav")).samples;
    ASSERT_EQ(dithered.size(), exact.size());
    constexpr int Bins = 4;  // of the fraction between two steps
    double sum[Bins] = {}, squares[Bins] = {};
    int count[Bins] = {};
    for (std::size_t i = 0; i < exact.size(); ++i) {
        const double v = double(exact[i]) * 32768.0;
        if (std::fabs(v) > 32000) continue;  // where the limit would cut the noise
        const double error = dithered[i] - v;
        ASSERT_LE(std::fabs(error), 1.5) << i;
        const int bin = std::min(Bins - 1, int((v - std::floor(v)) * Bins));
        sum[bin] += error;
        squares[bin] += error * error;
        ++count[bin];
    }
    for (int b = 0; b < Bins; ++b) {
        SCOPED_TRACE(b);
        ASSERT_GT(count[b], 10000);
        EXPECT_NEAR(sum[b] / count[b], 0.0, 0.02);
        EXPECT_NEAR(squares[b] / count[b], 0.25, 0.02);
    }
}

TEST_F(Dither, AddsNothingAtTwentyFourBitsOrFloat) {
    for (const char* depth : {"24", "float"}) {
        SCOPED_TRACE(depth);
        render({"--depth", depth}, "plain.wav");
        render({"--depth", depth, "--dither"}, "dither.wav");
        EXPECT_TRUE(samplesOf<float>(at("plain.wav")) == samplesOf<float>(at("dither.wav")));
        std::filesystem::remove(at("plain.wav"));
        std::filesystem::remove(at("dither.wav"));
    }
}

// 32-bit integers take the float path and come out at 24 bits: on the
// 24-bit grid, exactly what the same samples give from a 24-bit file.
TEST_F(Inputs, ThirtyTwoBitIntegersGiveTwentyFourBitsByDefault) {
    const std::vector<std::int32_t> grid = belowSixteenBits(testSignal(20000, 2), 3);
    writeSamples(at("in32.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, grid);
    writeSamples(at("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, grid);
    ASSERT_EQ(runQuillox({"-q", at("in32.wav"), at("out32.wav")}, dir).status, 0);
    ASSERT_EQ(runQuillox({"-q", at("in24.wav"), at("out24.wav")}, dir).status, 0);
    int format = 0;
    const std::vector<std::int32_t> out = samplesOf<std::int32_t>(at("out32.wav"), &format);
    EXPECT_EQ(format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_GT(out.size(), grid.size());
    EXPECT_EQ(out, samplesOf<std::int32_t>(at("out24.wav")));
}

// Sample rates outside what audio devices run are refused before anything
// is written, as --analyze --rate refuses them.
TEST_F(Inputs, SampleRatesNoDeviceRunsAreRefused) {
    struct Case {
        std::uint32_t rate;
        int status;
    };
    const Case cases[] = {{1, 2}, {999, 2}, {768001, 2}, {2147483647, 2}, {1000, 0}, {768000, 0}};
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 1, 0, testSignal(2000, 1)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        patch(at("in.wav"), 24, little32(c.rate));
        patch(at("in.wav"), 28, little32(c.rate * 2));  // bytes per second
        Outcome run = runQuillox({"-q", "--no-tail", at("in.wav"), at("out.wav")}, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find(std::to_string(c.rate) + " Hz"), std::string::npos) << run.err;
            EXPECT_NE(run.err.find("1000..768000 Hz"), std::string::npos) << run.err;
            EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
        } else {
            EXPECT_EQ(readAudio(at("out.wav")).rate, int(c.rate));
        }
        std::filesystem::remove(at("out.wav"));
    }
}

// More channels than the reverb has are refused before anything is
// written, as a sample rate no device runs is.
TEST_F(Inputs, MoreThanTwoChannelsAreRefusedBeforeWork) {
    for (int channels : {3, 6, 8}) {
        SCOPED_TRACE(channels);
        writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16,
                   Audio{44100, channels, 0, std::vector<std::int16_t>(std::size_t(channels) * 1000, 100)});
        Outcome run = runQuillox({"-q", at("in.wav"), at("out.wav")}, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err, "quillox: " + at("in.wav") + ": has " + std::to_string(channels) +
                               " channels; only mono and stereo can be reverberated\n");
        EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
    }
}

// Standard output appended or redirected to the input file would grow the
// input while it is read; it is refused, as cat refuses it.
TEST_F(Inputs, StandardOutputOntoTheInputFileIsRefused) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, Audio{44100, 2, 0, testSignal(4000, 2)});
    const std::string original = slurp(at("in.wav"));
    struct Case {
        const char* command;
        int status;
    };
    const Case cases[] = {
        {"\"$Q\" -q in.wav - --type au >> in.wav", 2},
        {"\"$Q\" -q - - --type au < in.wav >> in.wav", 2},
        {"\"$Q\" -q - in.wav < in.wav", 2},
        {"\"$Q\" -q in.wav - --type au > other.au", 0},
        {"\"$Q\" -q - - --type au < in.wav > other2.au", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Outcome run = runShell(c.command, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("is the input file"), std::string::npos) << run.err;
        }
        EXPECT_TRUE(slurp(at("in.wav")) == original);
    }
    EXPECT_GT(readAudio(at("other.au")).frames(), 4000);
    EXPECT_EQ(slurp(at("other.au")), slurp(at("other2.au")));
}

// A NaN or an infinity would circulate in the reverb for good: the output
// turns NaN (or silent at 16 bits) and the tail never ends. Each is
// replaced as it is read, NaN by silence and infinity (or a double beyond
// the float range) by full scale of its sign, and counted. A finite sample
// far beyond full scale would overflow the reverb's states: it is heard as
// the engine's bound, +-1000; a subnormal one is heard as zero.
TEST_F(Inputs, BadSamplesAreHeardAsTheInputRuleMakesThemAndTheRestRendered) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double subnormal = 0x1p-140;
    struct Case {
        const char* name;
        int subtype;
        double bad[3];      // at three places of the signal
        double heardAs[3];  // what the same material holds there for the same render
        int replaced;       // of them non-finite, as the summary counts them
        std::vector<std::string> depth;
    };
    const Case cases[] = {
        {"float in, float out", SF_FORMAT_FLOAT, {NAN, inf, -inf}, {0.0, 1.0, -1.0}, 3, {}},
        {"float in, 16 bits out", SF_FORMAT_FLOAT, {NAN, inf, -inf}, {0.0, 1.0, -1.0}, 3, {"--depth", "16"}},
        {"double in, 24 bits out", SF_FORMAT_DOUBLE, {NAN, 1e300, -1e300}, {0.0, 1.0, -1.0}, 3, {"--depth", "24"}},
        {"beyond the bound, float out", SF_FORMAT_FLOAT, {1e35, -1e35, subnormal}, {1000, -1000, 0}, 0, {}},
        {"beyond the bound, 24 bits out", SF_FORMAT_FLOAT, {1e35, inf, subnormal}, {1000, 1, 0}, 1, {"--depth", "24"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> bad, repaired;
        for (float v : floatSignal(20000, 2)) bad.push_back(v);
        repaired = bad;
        const std::size_t places[3] = {3001, 7000, 15999};
        for (int k = 0; k < 3; ++k) {
            bad[places[k]] = c.bad[k];
            repaired[places[k]] = c.heardAs[k];
        }
        writeSamples(at("bad.wav"), SF_FORMAT_WAV | c.subtype, 2, bad);
        writeSamples(at("repaired.wav"), SF_FORMAT_WAV | c.subtype, 2, repaired);
        std::vector<std::string> args = c.depth;
        args.insert(args.begin(), "-q");
        std::vector<std::string> badArgs = args, repairedArgs = args;
        badArgs.insert(badArgs.end(), {at("bad.wav"), at("bad-out.wav")});
        repairedArgs.insert(repairedArgs.end(), {at("repaired.wav"), at("repaired-out.wav")});
        Outcome run = runQuillox(badArgs, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        const std::string count = "; " + std::to_string(c.replaced) + " non-finite input samples replaced";
        if (c.replaced > 0)
            EXPECT_NE(run.out.find(count), std::string::npos) << run.out;
        else
            EXPECT_EQ(run.out.find("non-finite"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("tail cut"), std::string::npos) << run.out;
        Outcome twin = runQuillox(repairedArgs, dir);
        ASSERT_EQ(twin.status, 0) << twin.err;
        EXPECT_EQ(twin.out.find("non-finite"), std::string::npos) << twin.out;
        // Samples, not bytes: a float file's header holds the time it was written.
        const std::vector<float> out = samplesOf<float>(at("bad-out.wav"));
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_TRUE(out == samplesOf<float>(at("repaired-out.wav")));
        std::filesystem::remove(at("bad-out.wav"));
        std::filesystem::remove(at("repaired-out.wav"));
    }
}

// A file or stream that ends before the length its header declares is
// rendered as far as it goes and reported as a failure, in every container
// that declares one (FLAC: its total samples; cut inside a frame, it ends
// with the last whole one); a length that streaming writers put in a header
// they cannot go back to (0xFFFFFFFF, 0x7FFFF000) is no declaration.
TEST_F(Inputs, InputsEndingBeforeTheirHeaderSaysAreReportedAndRenderedAsFarAsTheyGo) {
    constexpr int Declared = 48000, Present = 4800, FrameBytes = 4;  // 16-bit stereo
    const Audio whole{48000, 2, 0, testSignal(Declared, 2, 48000)};
    struct Case {
        const char* input;
        int format;
        std::uint32_t declaredBytes;  // 0: as written
        bool piped;
        int status;
    };
    const std::pair<const char*, int> containers[] = {
        {"cut.wav", SF_FORMAT_WAV},   {"cut.aiff", SF_FORMAT_AIFF}, {"cut.au", SF_FORMAT_AU},
        {"cut.rf64", SF_FORMAT_RF64}, {"cut.w64", SF_FORMAT_W64},   {"cut.caf", SF_FORMAT_CAF},
        {"cut.flac", SF_FORMAT_FLAC},
    };
    std::vector<Case> cases;
    for (bool piped : {false, true})
        for (auto [input, format] : containers) cases.push_back({input, format, 0, piped, 1});
    cases.push_back({"open.wav", SF_FORMAT_WAV, 0xFFFFFFFF, true, 0});
    cases.push_back({"open.wav", SF_FORMAT_WAV, 0x7FFFF000, false, 0});
    const std::regex early(R"(: input ends (\d+) frames early \(header declares 48000\)\n)");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.piped ? " piped" : " as a file"));
        const std::string ext = extensionOf(c.input);
        writeAudio(at(c.input), c.format | SF_FORMAT_PCM_16, whole);
        const bool coded = c.format == SF_FORMAT_FLAC;
        const auto size = std::filesystem::file_size(at(c.input));
        const auto header = size - std::uintmax_t(Declared) * FrameBytes;
        // What head -c leaves of it: a tenth of the audio, a third of a FLAC file.
        std::filesystem::resize_file(at(c.input), coded ? size / 3 : header + std::uintmax_t(Present) * FrameBytes);
        if (c.declaredBytes != 0) {
            ASSERT_EQ(header, 44u);  // libsndfile's plain WAV header: RIFF size at 4, data size at 40
            patch(at(c.input), 4, little32(c.declaredBytes));
            patch(at(c.input), 40, little32(c.declaredBytes));
        }
        Outcome run = c.piped ? runShell("cat " + std::string(c.input) + " | \"$Q\" -q - out." + ext, dir)
                              : runQuillox({"-q", at(c.input), at("out." + ext)}, dir);
        EXPECT_EQ(run.status, c.status) << run.err;
        int present = Present;
        std::smatch m;
        if (c.status == 1) {
            const std::string name = c.piped ? "quillox: stdin" : "quillox: " + at(c.input);
            const bool reported = std::regex_search(run.err, m, early) && run.err.substr(0, name.size()) == name;
            EXPECT_TRUE(reported) << run.err;
            if (reported) present = Declared - std::stoi(m[1]);
            if (coded) {
                EXPECT_GT(present, 0);
                EXPECT_LT(present, Declared);
            } else {
                EXPECT_EQ(present, Present);
            }
        } else {
            EXPECT_EQ(run.err, "");
        }
        // What there was is rendered with its tail, as the complete shorter input is.
        Audio part = whole;
        part.samples.resize(std::size_t(present) * 2);
        writeAudio(at("part." + ext), c.format | SF_FORMAT_PCM_16, part);
        ASSERT_EQ(runQuillox({"-q", at("part." + ext), at("part-out." + ext)}, dir).status, 0);
        EXPECT_EQ(readAudio(at("out." + ext)).samples, readAudio(at("part-out." + ext)).samples);
        EXPECT_GT(readAudio(at("out." + ext)).frames(), present);
        for (const std::string name : {"out.", "part-out.", "part."}) std::filesystem::remove(at(name + ext));
    }
}

}  // namespace
