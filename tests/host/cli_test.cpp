// The quillox program as a user runs it, held to the plug-in's own output.
#include "host/demo.h"
#include "host_fixture.h"
#include "signals.h"

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <regex>
#include <thread>

namespace {

constexpr std::int64_t LongestCombLine = 2063;  // frames

Audio signal(int frames, int channels, int rate) { return {rate, channels, 0, testSignal(frames, channels, rate)}; }

std::vector<std::int16_t> prefix(const std::vector<std::int16_t>& s, std::size_t n) {
    return {s.begin(), s.begin() + std::ptrdiff_t(std::min(n, s.size()))};
}

std::vector<std::string> knobArgs(const Parameters& p) {
    return {"--amount", std::to_string(p.amount), "--time", std::to_string(p.time), "--lowpass",
            std::to_string(p.lowpass), "--gain", std::to_string(p.gain), "--quality", std::to_string(p.quality)};
}

using Host = Scratch;

TEST_F(Host, RenderedFileEqualsThePluginsOutput) {
    Parameters defaults;
    Parameters units;  // --amount -24dB --time 3.5s --lowpass 30% --gain 80% --quality medium
    units.amount = 9830;
    units.time = 2792;
    units.lowpass = 4915;
    units.gain = 13107;
    units.quality = 1;
    Parameters low{4000, 600, 0, 16384, 0};
    struct Case {
        const char* name;
        int channels, rate, format;
        std::vector<std::string> args;
        Parameters p;
        std::int32_t block;
    };
    const Case cases[] = {
        {"stereo.wav", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, defaults, 576},
        {"mono.wav", 1, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--block", "1000"}, defaults, 1000},
        {"units.aiff", 2, 48000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         {"--amount", "-24dB", "--time=3.5s", "--lowpass", "30%", "--gain", "80%", "--quality", "medium"}, units, 576},
        {"low.flac", 2, 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, knobArgs(low), low, 4096},
        {"mono.flac", 1, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {"--block", "1", "--quality", "low"},
         {8192, 6767, 5000, 13297, 0}, 1},
    };
    const int frames = 30011;  // not a whole number of blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio in = signal(frames, c.channels, c.rate);
        writeAudio(at(c.name), c.format, in);
        for (bool tail : {false, true}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--quiet", at(c.name), at("out.wav")});
            if (tail)
                args.insert(args.begin(), {"--tail", "0.2"});
            else
                args.insert(args.begin(), "--no-tail");
            Outcome run = runQuillox(args, dir);
            ASSERT_EQ(run.status, 0) << run.err;
            Audio out = readAudio(at("out.wav"));
            EXPECT_EQ(out.rate, c.rate);
            EXPECT_EQ(out.channels, c.channels);
            EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
            // With a tail the long reverb still rings when the bound ends it.
            std::int64_t expected = frames + (tail ? std::llround(0.2 * c.rate) : 0);
            ASSERT_EQ(out.frames(), expected);
            EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, c.p, c.block, expected - frames), out.samples.size())), -1);
        }
    }
}

TEST_F(Host, ReadsFloatingSamplesFromFullScaleAndWritesTheFormatItsExtensionNames) {
    const float values[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.25f, 0.0f};
    std::vector<float> floats;
    for (int i = 0; i < 4000; ++i) floats.push_back(values[i % 8] * float(std::exp(-i / 1000.0)));
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(at("float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, floats.data(), sf_count_t(floats.size()));
    sf_close(f);

    Audio expectIn{44100, 1, 0, {}};
    for (float v : floats) expectIn.samples.push_back(std::int16_t(std::clamp(std::nearbyint(double(v) * 32768.0), -32768.0, 32767.0)));
    Outcome run = runQuillox({"--no-tail", at("float.wav"), at("out.FLAC")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio(at("out.FLAC"));
    EXPECT_EQ(out.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(out.frames(), expectIn.frames());
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(expectIn, Parameters{}, 576, 0), out.samples.size())), -1);
}

TEST_F(Host, TailEndsAtItsLastSoundOnceTheOutputFallsSilent) {
    // A short reverb at low level dies out long before the 30 s bound.
    Parameters p{4000, 80, 2000, 16384, 2};
    Audio in = signal(20000, 2, 44100);
    for (std::size_t i = 2 * 15000; i < in.samples.size(); ++i) in.samples[i] = 0;  // quiet input end
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    std::vector<std::string> args = knobArgs(p);
    args.insert(args.end(), {at("in.wav"), at("out.wav")});
    Outcome run = runQuillox(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio(at("out.wav"));
    const std::int64_t bound = 30 * 44100;
    std::vector<std::int16_t> whole = pluginOutput(in, p, 576, bound);
    ASSERT_GT(out.frames(), in.frames());
    ASSERT_LT(out.frames(), in.frames() + bound);
    EXPECT_EQ(firstDifference(out.samples, prefix(whole, out.samples.size())), -1);
    // It ends on sound, and the plug-in stays silent for a whole comb line after it.
    EXPECT_TRUE(out.samples.back() != 0 || out.samples[out.samples.size() - 2] != 0);
    std::int64_t end = out.frames();
    for (std::int64_t i = end; i < end + LongestCombLine; ++i)
        ASSERT_EQ(whole[std::size_t(2 * i)] | whole[std::size_t(2 * i + 1)], 0) << "sound at frame " << i;

    // No gain, no output at all: the file keeps the input's length, no tail.
    args = {"--gain", "0", at("in.wav"), at("silent.wav")};
    run = runQuillox(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAudio(at("silent.wav")).frames(), in.frames());
}

TEST_F(Host, MemoryStaysTheSameHoweverLongTheFile) {
    // A second of sound and two minutes of it, the file written a second at
    // a time so that this process stays small: 20 MB more of input and
    // output must not show in the program's resident set.
    const Audio second = signal(44100, 2, 44100);
    std::vector<long> peak;
    for (int seconds : {1, 120}) {
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(at("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        for (int i = 0; i < seconds; ++i) sf_writef_short(f, second.samples.data(), second.frames());
        sf_close(f);
        Outcome run = runQuillox({"--quiet", "--tail", "1", at("in.wav"), at("out.wav")}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO written{};
        f = sf_open(at("out.wav").c_str(), SFM_READ, &written);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        EXPECT_EQ(written.frames, (seconds + 1) * 44100);
        peak.push_back(run.peakKiB);
    }
    // A spawned program's peak starts from this process's, which is the
    // same for both runs: what the program adds shows above it.
    EXPECT_LT(peak[1] - peak[0], 2048) << peak[0] << " KiB, then " << peak[1] << " KiB";
}

TEST_F(Host, SettingsFileIsReadAndFlagsOverrideIt) {
    std::ofstream(at("plugin.ini")) << "[Other]\nRevTime=1\n[Quillox! Reverb]\nRevAmount=12000\nRevTime=900\n"
                                       "RevLowpass=100\nRevGain=15000\nRevQuality=0\n";
    Audio in = signal(9000, 2, 44100);
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    Outcome run = runQuillox({"--no-tail", "--settings", at("plugin.ini"), "--time", "2s", at("in.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Parameters p{12000, 1592, 100, 15000, 0};  // 2 s is slider 1592
    Audio out = readAudio(at("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, p, 576, 0), out.samples.size())), -1);
}

TEST_F(Host, SummaryGivesFramesPeakAndClippedSamples) {
    Audio in = signal(44100, 2, 44100);  // full-scale clicks, loud tones and noise
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    Outcome run = runQuillox({"--gain", "100%", "--amount", "-6dB", "--tail", "0.5", at("in.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio(at("out.wav"));
    int peak = 0;
    long long clipped = 0;
    for (std::int16_t v : out.samples) {
        peak = std::max(peak, std::abs(int(v)));
        clipped += v == 32767 || v == -32768;
    }
    ASSERT_GT(clipped, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, std::regex(R"((\d+) frames, ([\d.]+) s .*peak (-?[\d.]+) dBFS, (\d+) samples clipped)")))
        << run.out;
    EXPECT_EQ(std::stoll(m[1]), out.frames());
    EXPECT_NEAR(std::stod(m[2]), double(out.frames()) / 44100, 0.005);
    EXPECT_NEAR(std::stod(m[3]), 20 * std::log10(peak / 32768.0), 0.05);
    EXPECT_EQ(std::stoll(m[4]), clipped);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

TEST_F(Host, ErrorsExitNonZeroWithOneLineAndLeaveNoFileBehind) {
    Audio six{44100, 6, 0, std::vector<std::int16_t>(6 * 1000, 100)};
    writeAudio(at("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, six);
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    std::ofstream(at("bad.ini")) << "[Quillox! Reverb]\nRevTime=20000\n";
    std::ofstream(at("file")) << "not a directory\n";
    std::filesystem::create_directory(at("dir.wav"));
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of the one line
        std::string output;   // must not exist afterwards, when given
    };
    const std::vector<Case> cases = {
        {{at("missing.wav"), at("out.wav")}, at("missing.wav") + ": cannot read", "out.wav"},
        {{at("six.wav"), at("out.wav")}, at("six.wav") + ": has 6 channels", "out.wav"},
        {{"--amount", "-70dB", at("in.wav"), at("out.wav")}, "-60..0 dB", "out.wav"},
        {{"--time", "25s", at("in.wav"), at("out.wav")}, "0.01..20.49 s", "out.wav"},
        {{"--quality", "best", at("in.wav"), at("out.wav")}, "low, medium or high", "out.wav"},
        {{"--block", "0", at("in.wav"), at("out.wav")}, "--block", "out.wav"},
        {{"--settings", at("bad.ini"), at("in.wav"), at("out.wav")}, at("bad.ini") + ": RevTime=20000 is out of range 0..16384", "out.wav"},
        {{"--settings", at("none.ini"), at("in.wav"), at("out.wav")}, at("none.ini") + ": cannot read", "out.wav"},
        {{at("in.wav"), at("nowhere/out.wav")}, at("nowhere/out.wav") + ": cannot create", "nowhere"},
        {{at("in.wav"), at("file/out.wav")}, at("file/out.wav") + ": cannot create", "file/out.wav"},
        {{at("in.wav"), at("out.xyz")}, at("out.xyz") + ": unknown extension .xyz", "out.xyz"},
        {{at("in.wav"), at("out.opus")}, at("out.opus") + ": cannot write: Opus only supports", "out.opus"},  // no 44.1 kHz
        {{at("in.wav"), at("dir.wav")}, at("dir.wav") + ": cannot replace", ""},
        {{at("in.wav")}, "INPUT and OUTPUT", "out.wav"},
        {{"--analyze", "--plot", at("nowhere/decay.svg")}, at("nowhere/decay.svg") + ": cannot create", "nowhere"},
    };
    const std::vector<std::string> before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome run = runQuillox(c.args, dir);
        EXPECT_NE(run.status, 0);
        EXPECT_EQ(run.status < 128, true);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(std::filesystem::exists(at(c.output)));
        }
        EXPECT_EQ(entries(), before);  // no temporary file left either
    }
}

TEST_F(Host, ASignalWhileRenderingRemovesThePendingOutput) {
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(20000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    ASSERT_EQ(mkfifo(at("in.wav").c_str(), 0600), 0);
    const std::vector<std::string> before = entries();
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        pid_t pid = spawnQuillox({"--no-tail", "--quiet", at("in.wav"), at("out.wav")}, dir);
        ASSERT_GT(pid, 0);
        // The header and part of the samples, less than a pipe holds: the
        // host waits for the rest with its output pending.
        int fifo = -1;
        bool pending = false;
        for (int tries = 0; tries < 1000 && !pending; ++tries) {
            if (fifo < 0 && (fifo = open(at("in.wav").c_str(), O_WRONLY | O_NONBLOCK)) >= 0) {
                EXPECT_EQ(write(fifo, whole.data(), 30000), 30000);
            }
            for (const std::string& name : entries()) pending |= name.rfind(".out.wav.quillox-", 0) == 0;
            if (!pending) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(pending);
        kill(pid, sig);
        Outcome run = waitQuillox(pid, dir);
        if (fifo >= 0) close(fifo);
        EXPECT_EQ(run.status, 128 + sig) << run.err;
        EXPECT_EQ(entries(), before);
    }
}

TEST_F(Host, HelpListsEveryOptionWithItsRangeAndDefault) {
    Outcome help = runQuillox({"--help"}, dir);
    ASSERT_EQ(help.status, 0) << help.err;
    struct Case {
        const char* option;
        std::vector<std::string> shown;  // on the option's entry
    };
    const auto slider = [](std::int32_t value) { return std::string(1, '(').append(std::to_string(value)).append(")"); };
    const Case cases[] = {
        {"--amount", {"-60..0 dB", "0..16384", slider(infoOf(Parameter::Amount).defaultValue)}},
        {"--time", {"0.01..20.49 s", "0..16384", slider(infoOf(Parameter::Time).defaultValue)}},
        {"--lowpass", {"0..100 %", "0..16384", slider(infoOf(Parameter::Lowpass).defaultValue)}},
        {"--gain", {"0..100 %", "0..16384", slider(infoOf(Parameter::Gain).defaultValue)}},
        {"--quality", {"low", "medium", "high", "default high"}},
        {"--settings", {"Quillox! Reverb"}},
        {"--block", {"1..65536", "default 576"}},
        {"--tail", {"0..600", "default 30"}},
        {"--no-tail", {}},
        {"--quiet", {}},
        {"--demo", {}},
        {"--analyze", {"RT60"}},
        {"--plot", {"SVG"}},
        {"--rate", {"1000..768000", "default 44100"}},
        {"--version", {}},
    };
    static_assert(infoOf(Parameter::Quality).defaultValue == QualityHigh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The entry runs from the option's line to the next option's.
        std::size_t from = help.out.find(std::string("  ") + c.option + " ");
        if (from == std::string::npos) from = help.out.find(std::string(",") + c.option + " ");
        ASSERT_NE(from, std::string::npos) << help.out;
        std::size_t to = help.out.find("\n  -", from);
        const std::string entry = help.out.substr(from, to - from);
        for (const std::string& text : c.shown) EXPECT_NE(entry.find(text), std::string::npos) << entry;
    }
    Outcome version = runQuillox({"--version"}, dir);
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_search(version.out, std::regex(R"(^quillox \d+\.\d+)"))) << version.out;
}

TEST_F(Host, DemoRendersTheBuiltInSignalWithTheDefaults) {
    Outcome run = runQuillox({"--demo", at("demo.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio(at("demo.wav"));
    ASSERT_EQ(out.rate, DemoRate);
    ASSERT_EQ(out.channels, DemoChannels);
    Audio in{DemoRate, DemoChannels, 0, demoSignal()};
    EXPECT_GT(out.frames(), in.frames());  // with its tail
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, Parameters{}, 576, out.frames() - in.frames()), out.samples.size())), -1);
}

// RT60 that the comb gains predict: comb i loses 20 log10(g) dB per pass of
// delay/rate seconds, where g = feedback / (1 - damping) is its gain at low
// frequencies. The slowest comb that runs sets the late decay.
double combPrediction(const Parameters& p, int rate) {
    EffectModule* m = winampDSPGetHeader()->moduleAt(0);
    moduleEngine.parameters.assign(Parameter::Time, p.time);
    moduleEngine.parameters.assign(Parameter::Lowpass, p.lowpass);
    m->sampleRate = rate;
    m->channels = 1;
    m->blockFrames = 576;
    m->prepare(m);
    double slowest = 0;
    for (int i = 0; i < combsPerQuality[p.quality]; ++i) {
        const CombLine& c = moduleEngine.network().combs[i];
        double g = c.feedback / (1.0 - c.damping);
        slowest = std::max(slowest, 60.0 / (-20.0 * std::log10(g)) * c.length / rate);
    }
    return slowest;
}

TEST_F(Host, AnalyzeMeasuresTheDecayTheCombGainsPredict) {
    struct Case {
        std::vector<std::string> args;
        Parameters p;
        int rate;
    };
    const Case cases[] = {
        {{"--time", "1s", "--lowpass", "0", "--quality", "low"}, {8192, 792, 0, 13297, 0}, 44100},
        {{"--time", "6s", "--lowpass", "20%", "--quality", "low", "--rate", "22050"}, {8192, 4792, 3277, 13297, 0}, 22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"--analyze", "--plot", at("decay.svg")});
        Outcome run = runQuillox(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        std::smatch rt60, edt;
        ASSERT_TRUE(std::regex_search(run.out, rt60, std::regex(R"(RT60 \(T30\) +([\d.]+) s)"))) << run.out;
        ASSERT_TRUE(std::regex_search(run.out, edt, std::regex(R"(EDT +([\d.]+) s)"))) << run.out;
        double predicted = combPrediction(c.p, c.rate);
        EXPECT_NEAR(std::stod(rt60[1]), predicted, 0.1 * predicted);
        // The early decay follows no comb alone; it is held to synthetic decays elsewhere.
        EXPECT_GT(std::stod(edt[1]), 0.0);
        std::string svg = slurp(at("decay.svg"));
        EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
        EXPECT_NE(svg.find("<polyline"), std::string::npos);
        EXPECT_NE(svg.find("</svg>"), std::string::npos);
    }
}

}  // namespace
