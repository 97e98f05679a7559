// The quillox program as a user runs it, held to the plug-in's own output.
#include "host/demo.h"
#include "host_fixture.h"
#include "signals.h"

#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <regex>
#include <thread>

namespace {

// The tail test wants this many silent frames before it takes a reverb to be finished: a comb
// hands its input back one line later, so a shorter silence may only be the gap before the next
// echo. At 1000 Hz the same length lasts 2.063 s, the 2.06 s that the summary of a silent tail
// names.
constexpr std::int64_t LongestCombLine = 2063;  // frames

// Trims a plug-in render to the length of the file it is compared with. The count is clamped to
// the size of the input, so asking for more samples than there are gives a shorter vector instead
// of reading past the end. Counts are samples over all channels, not frames.
std::vector<std::int16_t> prefix(const std::vector<std::int16_t>& s, std::size_t n) {
    return {s.begin(), s.begin() + std::ptrdiff_t(std::min(n, s.size()))};
}

// Spells the knobs as bare integers, which the program reads as slider steps and not as units, so
// no conversion or rounding stands between the Parameters given to the plug-in and those the
// program uses. Quality goes by its number here; other tests give it by name.
std::vector<std::string> knobArgs(const Parameters& p) {
    return {"--amount",  std::to_string(p.amount()),  "--time", std::to_string(p.time()),
            "--lowpass", std::to_string(p.lowpass()), "--gain", std::to_string(p.gain()),
            "--quality", std::to_string(p.quality())};
}

// A tail cut at its bound: its last `fade` frames scaled by the frames left
// to the bound over `fade`, rounded toward zero.
void fadeOut(std::vector<std::int16_t>& s, int channels, std::int64_t fade) {
    // Channels are interleaved, so the faded region is found by frame and both samples of a stereo
    // frame get the same factor. The fade must not be longer than the buffer, or the first index
    // would go below zero.
    const std::int64_t frames = std::int64_t(s.size()) / channels;
    for (std::int64_t j = 0; j < fade; ++j)
        for (int c = 0; c < channels; ++c) {
            std::int16_t& v = s[std::size_t((frames - fade + j) * channels + c)];
            // The first faded frame is multiplied by fade/fade and stays as it is; the last gets
            // 1/fade. With 2205 frames of fade, 32767 in the last frame becomes 14 and -32767
            // becomes -14, since integer division drops the fraction. The product is taken in 64
            // bits before the division; a fade of zero never reaches it.
            v = std::int16_t(std::int64_t(v) * (fade - j) / fade);
        }
}

using Host = Scratch;

// Renders each case twice, without a tail and with one cut at 0.2 s, and wants the samples of the
// file to equal what the plug-in gives for the same input and knobs. The cases vary container,
// channel count, rate, block size and the way a knob is written, so a fault in one path shows
// under that file's name.
TEST_F(Host, RenderedFileEqualsThePluginsOutput) {
    Parameters defaults;
    Parameters units;  // --amount -24dB --time 3.5s --lowpass 30% --gain 80% --quality medium
    // Slider steps worked out by hand from the units. Amount spans 60 dB over 16384 steps: (60 -
    // 24) / 60 * 16384 = 9830.4, so 9830. Time has 800 steps to the second, starting at 0.01 s:
    // 3.5 * 800 - 8 = 2792. The percentages are parts of 16384: 30% is 4915.2 and 80% is 13107.2,
    // both rounded down here.
    units.amount() = 9830;
    units.time() = 2792;
    units.lowpass() = 4915;
    units.gain() = 13107;
    units.quality() = 1;
    // The fields run amount, time, lowpass, gain, quality; the other brace-initialised Parameters
    // here rely on the same order.
    Parameters low{4000, 600, 0, 16384, 0};
    struct Case {
        const char* name;
        int channels, rate, format;
        std::vector<std::string> args;
        Parameters p;
        std::int32_t block;
    };
    // The last field is the block size the plug-in is run with. Where the arguments give --block
    // it is the same number, otherwise the program uses its default of 576. The low.flac row
    // compares that default with blocks of 4096, so it holds only as long as the block size does
    // not change the samples.
    const Case cases[] = {
        {"stereo.wav", 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, defaults, 576},
        {"mono.wav", 1, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16, {"--block", "1000"}, defaults, 1000},
        {"units.aiff",
         2,
         48000,
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         {"--amount", "-24dB", "--time=3.5s", "--lowpass", "30%", "--gain", "80%", "--quality", "medium"},
         units,
         576},
        {"low.flac", 2, 32000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, knobArgs(low), low, 4096},
        {"mono.flac",
         1,
         44100,
         SF_FORMAT_FLAC | SF_FORMAT_PCM_16,
         {"--block", "1", "--quality", "low"},
         {8192, 6767, 5000, 13297, 0},
         1},
    };
    // In blocks of 576 this makes 52 full ones and a last one of 59 frames, in blocks of 4096
    // seven and a last one of 1339, so the handling of a short final block is covered.
    const int frames = 30011;  // not a whole number of blocks
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio in = signal(frames, c.channels, c.rate);
        writeAudio(at(c.name), c.format, in);
        for (bool tail : {false, true}) {
            std::vector<std::string> args = c.args;
            // Both passes, and the cases after them, write the same out.wav. Without -y the
            // program refuses to replace a file that exists and the second run would fail.
            args.insert(args.end(), {"--quiet", "-y", at(c.name), at("out.wav")});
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
            // With a tail the long reverb still rings when the bound ends it,
            // and fades out over the last 50 ms.
            std::int64_t expected = frames + (tail ? std::llround(0.2 * c.rate) : 0);
            // An assertion, because the comparison and the fade below count back from the end:
            // 30011 + 8820 frames for a 0.2 s tail at 44100 Hz, exactly 30011 without one.
            ASSERT_EQ(out.frames(), expected);
            std::vector<std::int16_t> want =
                prefix(pluginOutput(in, c.p, c.block, expected - frames), out.samples.size());
            // The plug-in knows nothing of the bound, so the program's fade is applied to the
            // expected samples here. 50 ms are 2205 frames at 44100 Hz; at 22050 Hz the product is
            // 1102.5 and rounds up to 1103, and the program has to round alike for the samples to
            // match.
            if (tail) fadeOut(want, c.channels, std::llround(0.05 * c.rate));
            EXPECT_EQ(firstDifference(out.samples, want), -1);
        }
    }
}

// Renders one float source to FLAC and to float WAV and holds the first to the second, rounded to
// 24 bits. The FLAC name is in upper case, so the format must be found from the extension whatever
// its case.
TEST_F(Host, ReadsFloatingSamplesFromFullScaleAndWritesTheFormatItsExtensionNames) {
    const float values[] = {0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, 0.25f, 0.0f};
    std::vector<float> floats;
    // The envelope falls from 1 to about 0.02, so the file holds samples well beyond full scale at
    // the start and small ones at the end. It is already below 1 at the first 1.0 and -1.0, which
    // therefore do not count as beyond full scale.
    for (int i = 0; i < 4000; ++i) floats.push_back(values[i % 8] * float(std::exp(-i / 1000.0)));
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(at("float.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, floats.data(), sf_count_t(floats.size()));
    sf_close(f);

    // A float source keeps its resolution: the extension's container at the
    // most it holds, 24 bits for FLAC, from the same render a float output has.
    Outcome run = runQuillox({"--no-tail", at("float.wav"), at("out.FLAC")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the 1.5 and -2.0 entries get past 1 in magnitude: 1.5 does while i is at most 405, 2.0
    // while i is at most 693. That is 51 and 87 samples, so the summary has to report 138.
    const auto beyond = std::count_if(floats.begin(), floats.end(), [](float v) { return std::fabs(v) > 1.0f; });
    EXPECT_NE(run.out.find("samples clipped; " + std::to_string(beyond) + " input samples beyond full scale"),
              std::string::npos)
        << run.out;
    run = runQuillox({"--no-tail", at("float.wav"), at("float-out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    SF_INFO flacInfo{}, floatInfo{};
    SNDFILE* flac = sf_open(at("out.FLAC").c_str(), SFM_READ, &flacInfo);
    SNDFILE* floating = sf_open(at("float-out.wav").c_str(), SFM_READ, &floatInfo);
    ASSERT_NE(flac, nullptr);
    ASSERT_NE(floating, nullptr);
    EXPECT_EQ(flacInfo.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    EXPECT_EQ(floatInfo.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // The buffers below are sized from the source, and the reads ask for as many frames as the
    // files claim. A longer file would be read past the end of the buffer, so a wrong length has
    // to stop the test here.
    ASSERT_EQ(flacInfo.frames, sf_count_t(floats.size()));
    ASSERT_EQ(floatInfo.frames, sf_count_t(floats.size()));
    std::vector<std::int32_t> wide(floats.size());
    std::vector<float> exact(floats.size());
    sf_readf_int(flac, wide.data(), flacInfo.frames);
    sf_readf_float(floating, exact.data(), floatInfo.frames);
    sf_close(flac);
    sf_close(floating);
    for (std::size_t i = 0; i < floats.size(); ++i) {
        // Full scale is 2^23 steps. A float of 0.5 gives 4194304, while 1.5 would give 12582912
        // and is held at 8388607, the highest 24-bit value; the negative side reaches one step
        // further. The clamp comes after the rounding, so a value just under full scale cannot
        // round past the limit.
        const double step = std::clamp(std::nearbyint(double(exact[i]) * 8388608.0), -8388608.0, 8388607.0);
        // libsndfile returns 24-bit samples in the upper bits of a 32-bit integer with the low
        // eight bits zero, so dividing by 256 is exact for negative values too.
        ASSERT_EQ(wide[i] / 256, std::int32_t(step)) << i;
    }
}

// Without --tail the default bound of 30 s applies. The file must stop earlier, at the last frame
// that still sounds, and agree with a plug-in render that runs on for the whole bound.
TEST_F(Host, TailEndsAtItsLastSoundOnceTheOutputFallsSilent) {
    // A short reverb at low level dies out long before the 30 s bound.
    Parameters p{4000, 80, 2000, 16384, 2};
    Audio in = signal(20000, 2, 44100);
    // Samples are interleaved stereo, so this clears frames 15000 to 19999. The end of the input
    // is then silent while the reverb may still ring, and the file must keep the input's full
    // length and go on from there.
    for (std::size_t i = 2 * 15000; i < in.samples.size(); ++i) in.samples[i] = 0;  // quiet input end
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    std::vector<std::string> args = knobArgs(p);
    args.insert(args.end(), {at("in.wav"), at("out.wav")});
    Outcome run = runQuillox(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("cut"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "");  // no progress line off a terminal
    Audio out = readAudio(at("out.wav"));
    const std::int64_t bound = 30 * 44100;
    // Holds the input and 30 s after it, 1343000 frames, so that the frames following the end of
    // the file can be looked at as well as those in it.
    std::vector<std::int16_t> whole = pluginOutput(in, p, 576, bound);
    ASSERT_GT(out.frames(), in.frames());
    ASSERT_LT(out.frames(), in.frames() + bound);
    EXPECT_EQ(firstDifference(out.samples, prefix(whole, out.samples.size())), -1);
    // It ends on sound, and the plug-in stays silent for a whole comb line after it.
    EXPECT_TRUE(out.samples.back() != 0 || out.samples[out.samples.size() - 2] != 0);
    std::int64_t end = out.frames();
    // One zero frame would prove little, as echoes may be spaced apart. The two channels are
    // joined with a bitwise or, which is zero only when both samples are.
    for (std::int64_t i = end; i < end + LongestCombLine; ++i)
        ASSERT_EQ(whole[std::size_t(2 * i)] | whole[std::size_t(2 * i + 1)], 0) << "sound at frame " << i;

    // No gain, no output at all: the file keeps the input's length, no tail.
    args = {"--gain", "0", at("in.wav"), at("silent.wav")};
    run = runQuillox(args, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAudio(at("silent.wav")).frames(), in.frames());
}

// Compares the peak memory of two runs that differ only in the length of the input. A program that
// held the whole input or output would show the extra 119 seconds, about 21 million bytes at four
// bytes a frame.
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
        // The same second is written again and again, so this process holds one second of audio in
        // both rounds. Opening the file for writing has already emptied what the earlier round
        // left in it.
        for (int i = 0; i < seconds; ++i) sf_writef_short(f, second.samples.data(), second.frames());
        sf_close(f);
        Outcome run = runQuillox({"--quiet", "-y", "--tail", "1", at("in.wav"), at("out.wav")}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        SF_INFO written{};
        f = sf_open(at("out.wav").c_str(), SFM_READ, &written);
        ASSERT_NE(f, nullptr);
        sf_close(f);
        // The tail must reach its bound of 1 s in both runs: 88200 frames, then 5336100. This
        // confirms that the long file really was rendered in full before its memory use is judged.
        EXPECT_EQ(written.frames, (seconds + 1) * 44100);
        peak.push_back(run.peakKiB);
    }
    // A spawned program's peak starts from this process's, which is the
    // same for both runs: what the program adds shows above it.
    EXPECT_LT(peak[1] - peak[0], 2048) << peak[0] << " KiB, then " << peak[1] << " KiB";
}

TEST_F(Host, SettingsFileIsReadAndFlagsOverrideIt) {
    // The stream is a temporary and is closed at the end of the statement, so the file is complete
    // before the program starts. The RevTime=1 under [Other] is a decoy: a reader that ignored
    // section names could pick it up.
    std::ofstream(at("plugin.ini")) << "[Other]\nRevTime=1\n[Quillox! Reverb]\nRevAmount=12000\nRevTime=900\n"
                                       "RevLowpass=100\nRevGain=15000\nRevQuality=0\n";
    Audio in = signal(9000, 2, 44100);
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    Outcome run =
        runQuillox({"--no-tail", "--settings", at("plugin.ini"), "--time", "2s", at("in.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The step follows from 2 * 800 - 8. The other four values come from the file, and RevTime=900
    // must have lost to the --time flag.
    Parameters p{12000, 1592, 100, 15000, 0};  // 2 s is slider 1592
    Audio out = readAudio(at("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, p, 576, 0), out.samples.size())), -1);

    // "-" reads them from stdin: a file, or lines typed on a terminal,
    // where the user is told what is read.
    Terminal terminal;
    // The text is typed ahead and waits in the terminal until the program reads it. It ends in a
    // newline, so the Ctrl-D after it stands at the start of a line, where a terminal takes it as
    // the end of input.
    terminal.type(slurp(at("plugin.ini")) + "\x04");
    for (const std::string& from : {at("plugin.ini"), terminal.name()}) {
        SCOPED_TRACE(from);
        Streams streams;
        streams.in = from;
        run = runQuillox({"--no-tail", "-y", "--settings", "-", "--time", "2s", at("in.wav"), at("stdin.wav")}, dir,
                         streams);
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string told = "quillox: reading the settings from the terminal; end them with Ctrl-D\n";
        EXPECT_EQ(run.err, from == terminal.name() ? told : "");
        // The files are compared inside EXPECT_TRUE so that a mismatch does not print two whole
        // audio files. The reference is the out.wav rendered above from the same settings given by
        // name.
        EXPECT_TRUE(slurp(at("stdin.wav")) == slurp(at("out.wav")));
    }

    // Values the player reads otherwise than written: a warning each, and
    // the render goes on with what the player reads.
    std::ofstream(at("odd.ini")) << "[Quillox! Reverb]\nRevAmount=0x2666\nRevTime=12ab\nRevLowpass=abc\n"
                                    "RevGain=4294967396\nRevQuality=1\n";
    run = runQuillox({"--no-tail", "-y", "--settings", at("odd.ini"), at("in.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    for (const char* written : {"RevAmount=0x2666", "RevTime=12ab", "RevLowpass=abc", "RevGain=4294967396"})
        EXPECT_NE(run.err.find("quillox: warning: " + at("odd.ini") + ": " + written + " "), std::string::npos)
            << run.err;
    // Four of the five lines are misread, one warning each; RevQuality=1 is read as written and
    // must stay silent.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 4) << run.err;
    // What the player makes of the odd values: 0x2666 is hexadecimal for 9830, 12ab stops at the
    // first letter and gives 12, abc has no digits and gives 0, and 4294967396 is 2^32 + 100, of
    // which 32 bits keep 100.
    Parameters odd{9830, 12, 0, 100, 1};
    out = readAudio(at("out.wav"));
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, odd, 576, 0), out.samples.size())), -1);
}

TEST_F(Host, ATailCutAtItsBoundIsNotedAndTheBoundTakesUnits) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(9000, 2, 44100));
    std::string first;
    // Four spellings of the same bound: a bare number counts as seconds, the unit may be in upper
    // case, and a space may stand before it. The first file becomes the reference and the others
    // have to equal it byte for byte.
    for (const char* bound : {"0.2", "200ms", "0.2S", "0.2 s"}) {
        SCOPED_TRACE(bound);
        Outcome run = runQuillox({"--tail", bound, "-y", at("in.wav"), at("out.wav")}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("(0.20 s of tail; tail cut at 0.20 s)"), std::string::npos) << run.out;
        if (first.empty()) first = slurp(at("out.wav"));
        EXPECT_EQ(slurp(at("out.wav")), first);
    }
    // The fade itself is held to the plug-in's output in RenderedFileEqualsThePluginsOutput.

    // At 1000 Hz the first echo comes after a bound of 1 s: nothing of the
    // tail is kept, and the summary says why rather than "0.00 s of tail".
    writeAudio(at("low.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(200, 1, 1000));
    // The input is 200 frames, 0.2 s at this rate, and the bound allows 1000 frames more. The
    // longest echo needs 2063, hence the 2.06 s in the message.
    Outcome run = runQuillox({"--tail", "1", "-y", at("low.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("200 frames, 0.20 s (no tail: silent up to the --tail bound at 1.00 s; the reverb's "
                           "echoes at 1000 Hz take up to 2.06 s)"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(readAudio(at("out.wav")).frames(), 200);
}

// Time, block and quality are each given twice with different values. Quality also changes its
// form, from a separate word to the one with an equals sign, so both forms must feed the same
// setting for the last one to win.
TEST_F(Host, ARepeatedOptionTakesItsLastValue) {
    Audio in = signal(9000, 2, 44100);
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    Outcome run = runQuillox({"--no-tail", "--time", "1s", "--block", "7", "--time", "2s", "--quality", "low",
                              "--block", "576", "--quality=medium", at("in.wav"), at("out.wav")},
                             dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Parameters p;
    p.time() = 1592;  // 2 s
    p.quality() = 1;
    Audio out = readAudio(at("out.wav"));
    ASSERT_EQ(out.frames(), in.frames());
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, p, 576, 0), out.samples.size())), -1);
}

TEST_F(Host, AfterTwoDashesEveryWordIsAFileOneStartingWithADashToo) {
    writeAudio(at("-in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    // The reference render names the same input by its path in the scratch folder. That word does
    // not start with a dash, so it needs no marker before it.
    ASSERT_EQ(runQuillox({"-q", "--no-tail", at("-in.wav"), at("plain.wav")}, dir).status, 0);
    ASSERT_EQ(readAudio(at("plain.wav")).frames(), 3000);
    std::filesystem::create_directory(at("wet"));
    // The names have to be bare for their dash to come first, which is why this goes through a
    // shell working in the scratch folder. The && makes the status cover both runs.
    const Outcome run = runShell("$Q -q --no-tail -- -in.wav -out.wav && $Q -q --no-tail --outdir wet -- -in.wav", dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(slurp(at("-out.wav")) == slurp(at("plain.wav")));
    EXPECT_TRUE(slurp(at("wet/-in.wav")) == slurp(at("plain.wav")));
}

TEST_F(Host, SummaryGivesFramesPeakAndClippedSamples) {
    Audio in = signal(44100, 2, 44100);  // full-scale clicks, loud tones and noise
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, in);
    Outcome run = runQuillox({"--gain", "100%", "--amount", "-6dB", "--tail", "0.5", at("in.wav"), at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    Audio out = readAudio(at("out.wav"));
    int peak = 0;
    long long clipped = 0;
    // Peak and clipped count are taken again from the written file. Samples at either end of the
    // 16-bit range are counted as clipped. The conversion to int before abs matters for -32768,
    // whose magnitude of 32768 does not fit in 16 bits.
    for (std::int16_t v : out.samples) {
        peak = std::max(peak, std::abs(int(v)));
        clipped += v == 32767 || v == -32768;
    }
    // Without clipping the comparison of the counts would be zero against zero, so the loud
    // settings must be shown to have produced some.
    ASSERT_GT(clipped, 0);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        run.out, m, std::regex(R"((\d+) frames, ([\d.]+) s .*peak (-?[\d.]+) dBFS, (\d+) samples clipped)")))
        << run.out;
    EXPECT_EQ(std::stoll(m[1]), out.frames());
    // The tolerances follow from the printed decimals: a time shown to two places is off by at
    // most 0.005 s.
    EXPECT_NEAR(std::stod(m[2]), double(out.frames()) / 44100, 0.005);
    EXPECT_NEAR(std::stod(m[3]), 20 * std::log10(peak / 32768.0), 0.05);
    EXPECT_EQ(std::stoll(m[4]), clipped);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1);
}

// Goes through failures of options, settings, inputs and outputs. Each must end with an error
// status, print exactly one line that contains the given text, and leave the scratch folder with
// the entries it had.
TEST_F(Host, ErrorsExitNonZeroWithOneLineAndLeaveNoFileBehind) {
    Audio six{44100, 6, 0, std::vector<std::int16_t>(6 * 1000, 100)};
    writeAudio(at("six.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, six);
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    std::ofstream(at("bad.ini")) << "[Quillox! Reverb]\nRevTime=20000\n";
    // This number is beyond 64 bits as well as beyond the range, so it must be refused with its
    // digits quoted as written and not with the result of an overflow.
    std::ofstream(at("huge.ini")) << "[Quillox! Reverb]\nRevAmount=99999999999999999999\n";
    // An ordinary file where a path needs a folder, and below it a folder with an audio file's
    // name, make creating, reading and replacing fail in ways that do not depend on the
    // permissions of the user running the test.
    std::ofstream(at("file")) << "not a directory\n";
    std::filesystem::create_directory(at("dir.wav"));
    struct Case {
        std::vector<std::string> args;
        std::string message;  // part of the one line
        std::string output;   // must not exist afterwards, when given
    };
    // Where the output lies in a folder that does not exist, the folder itself is what must not
    // appear. The last field is empty where there is no output to look for, or where the name
    // belongs to the folder dir.wav, which exists throughout.
    const std::vector<Case> cases = {
        {{at("missing.wav"), at("out.wav")}, at("missing.wav") + ": cannot read", "out.wav"},
        {{at("six.wav"), at("out.wav")}, at("six.wav") + ": has 6 channels", "out.wav"},
        {{"--amount", "-70dB", at("in.wav"), at("out.wav")}, "-60..0 dB", "out.wav"},
        {{"--time", "25s", at("in.wav"), at("out.wav")}, "0.01..20.49 s", "out.wav"},
        {{"--quality", "best", at("in.wav"), at("out.wav")}, "low, medium or high", "out.wav"},
        {{"--block", "0", at("in.wav"), at("out.wav")}, "--block", "out.wav"},
        {{"--settings", at("bad.ini"), at("in.wav"), at("out.wav")},
         at("bad.ini") + ": RevTime=20000 is out of range 0..16384",
         "out.wav"},
        {{"--settings", at("huge.ini"), at("in.wav"), at("out.wav")},
         at("huge.ini") + ": RevAmount=99999999999999999999 is out of range 0..16384",
         "out.wav"},
        {{"--settings", at("none.ini"), at("in.wav"), at("out.wav")}, at("none.ini") + ": cannot read", "out.wav"},
        {{at("in.wav"), at("nowhere/out.wav")}, at("nowhere/out.wav") + ": cannot create", "nowhere"},
        {{at("in.wav"), at("file/out.wav")}, at("file/out.wav") + ": cannot create", "file/out.wav"},
        {{at("in.wav"), at("out.xyz")}, at("out.xyz") + ": unknown extension .xyz", "out.xyz"},
        {{at("in.wav"), at("out.opus")},
         at("out.opus") + ": cannot write: Opus only supports",
         "out.opus"},  // no 44.1 kHz
        {{at("in.wav"), at("dir.wav")}, at("dir.wav") + ": is a directory", ""},
        {{at("in.wav")}, "INPUT and OUTPUT", "out.wav"},
        {{"--analyze", "--plot", at("nowhere/decay.svg")}, at("nowhere/decay.svg") + ": cannot create", "nowhere"},
        {{"--tail", "nan", at("in.wav"), at("out.wav")}, "'nan' is not a number: give 0..600 s", "out.wav"},
        {{"--tail", "-inf", at("in.wav"), at("out.wav")}, "'-inf' is not a number", "out.wav"},
        {{"--tail", "601s", at("in.wav"), at("out.wav")}, "'601s' is out of range", "out.wav"},
        {{"--analyze", "--tail", "NaN"}, "'NaN' is not a number", ""},
        {{"--block", "abc", at("in.wav"), at("out.wav")}, "--block: 'abc' is not a number: give 1..65536", "out.wav"},
        {{"--block", "57.6", at("in.wav"), at("out.wav")}, "'57.6' is not a number", "out.wav"},
        {{"--analyze", "--rate", "nan"}, "'nan' is not a number: give 1000..768000", ""},
        {{"--jobs", "0", "--outdir", dir, at("in.wav")}, "'0' is out of range: give 1..256", ""},
        {{at("dir.wav"), at("out.wav")}, at("dir.wav") + ": is a directory, not an audio file", "out.wav"},
        {{at("in.wav"), "-"}, "writing to stdout needs --type", ""},
        {{"--type", "xyz", at("in.wav"), "-"}, "--type: unknown type xyz", ""},
        {{"--null", at("in.wav"), at("out.wav")}, "--null takes one file", "out.wav"},
    };
    // Taken after the inputs and folders above are made, so they belong to the expected state.
    // Every case is held to this one list, which also means a case that left something behind
    // would make the later ones fail.
    const std::vector<std::string> before = entries();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Outcome run = runQuillox(c.args, dir);
        EXPECT_NE(run.status, 0);
        // A program ended by a signal is reported as 128 plus the signal's number, so a status
        // below 128 tells an orderly error from a crash.
        EXPECT_EQ(run.status < 128, true);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        if (!c.output.empty()) {
            EXPECT_FALSE(std::filesystem::exists(at(c.output)));
        }
        EXPECT_EQ(entries(), before);  // no temporary file left either
    }
}

// Exit status 2 is kept for requests turned down before rendering. The messages are checked for
// the advice they carry, and the files that a wrong run would have touched are checked afterwards.
TEST_F(Host, WhatIsRefusedBeforeAnyWorkExitsTwoAndSaysWhatToDo) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    writeAudio(at("song.mp3"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));  // named wrongly
    std::filesystem::create_directory(at("wet"));
    // A settings file lying exactly where --outdir wet would put the render of in.wav. One case
    // names it as settings and passes -y, so the refusal has to hold even when replacing is
    // allowed; its text is compared at the end.
    std::ofstream(at("wet/in.wav")) << "[Quillox! Reverb]\nRevTime=900\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;      // part of the one line
        bool onTerminal = false;  // stdin and stdout a terminal
    };
    const std::string toTerminal = ": is a terminal; audio is not written onto it: pipe it on";
    const std::string fromTerminal = ": is a terminal; audio is not read from it: pipe it in";
    const Case cases[] = {
        {{"--outdir", at("wet"), at("in.wav"), at("song.mp3")}, at("wet/song.mp3") + ": unknown extension .mp3"},
        {{"--outdir", at("out"), at("wet/")}, at("wet/") + ": is a directory, not an audio file"},
        {{"-y", "--settings", at("wet/in.wav"), "--outdir", at("wet"), at("in.wav")}, "is the settings file"},
        {{at("in.wav"), at("out.xyz")}, at("out.xyz") + ": unknown extension .xyz (known: wav,"},
        {{"--type", "wav", at("in.wav"), at("out.flac")}, at("out.flac") + ": its extension names another format"},
        {{"--type", "opus", at("in.wav"), at("out.ogg")}, "another format than --type opus"},
        {{"--depth", "", at("in.wav"), at("out.wav")}, "--depth: give a value"},
        {{"--type", "", at("in.wav"), "-"}, "--type: give a value"},
        {{"--outdir", "", at("in.wav")}, "--outdir: give a value"},
        {{"--ammount", "-24dB", at("in.wav"), at("out.wav")},
         "unknown option --ammount: did you mean --amount? (see --help)"},
        {{"--no-clober", at("in.wav"), at("out.wav")}, "did you mean --no-clobber?"},
        {{"--lowpas=30%", at("in.wav"), at("out.wav")}, "unknown option --lowpas: did you mean --lowpass?"},
        {{"--frobnicate", at("in.wav"), at("out.wav")}, "unknown option --frobnicate (see --help)"},
        {{"--no-tail", at("in.wav"), "-"}, "stdout" + toTerminal + " (quillox --type wav INPUT - | aplay)", true},
        {{"--no-tail", "--type", "wav", at("in.wav"), "/dev/stdout"}, "/dev/stdout" + toTerminal, true},
        {{"-", at("out.wav")}, "stdin" + fromTerminal + " (... | quillox - OUTPUT) or name an INPUT file", true},
        {{"/dev/fd/0", at("out.wav")}, "/dev/fd/0" + fromTerminal, true},
        {{"--settings", "-", "-", at("out.wav")}, "--settings - and the INPUT - both read stdin"},
        {{"--analyze", "--plot", "-"}, "--plot -: the analysis is printed on stdout; give the plot a FILE"},
        {{"--settings", "/dev/stdin", "-", at("out.wav")}, "--settings /dev/stdin and the INPUT - both read stdin"},
        {{"--settings", "/proc/self/fd/0", "/dev/stdin", at("out.wav")},
         "--settings /proc/self/fd/0 and the INPUT /dev/stdin both read stdin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Terminal terminal;
        Streams streams;
        if (c.onTerminal) {
            // Only stdin and stdout become the terminal. The error stream is still captured, so
            // the message can be read from the outcome in both kinds of case.
            streams.in = streams.out = terminal.name();
            terminal.type("\x04");  // an end of input, for a reader of the terminal not to wait on
        }
        Outcome run = runQuillox(c.args, dir, streams);
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(at("out.wav")));
    EXPECT_FALSE(std::filesystem::exists(at("out.flac")));
    EXPECT_FALSE(std::filesystem::exists(at("wet/song.mp3")));
    // Run in the scratch folder: no plot file named - is made there.
    EXPECT_EQ(runShell("$Q --analyze --plot -", dir).status, 2);
    EXPECT_FALSE(std::filesystem::exists(at("-")));
    EXPECT_EQ(slurp(at("wet/in.wav")), "[Quillox! Reverb]\nRevTime=900\n");
    // An extension that names no format is what --type is for.
    ASSERT_EQ(runQuillox({"-q", "--no-tail", "--type", "au", at("in.wav"), at("out.mix")}, dir).status, 0);
    // The mask drops the sample encoding and leaves the container, the part that --type chose.
    EXPECT_EQ(readAudio(at("out.mix")).format & SF_FORMAT_TYPEMASK, SF_FORMAT_AU);
}

// A bare number is a slider step, but a small one may have been meant in units. The warning gives
// both readings: step 80 of 16384 is 0.488 %, and step 3 is (3 + 8) / 800 = 0.0138 s. Where the
// number cannot be a unit value, or both readings agree, nothing is printed.
TEST_F(Host, ABareKnobNumberFarFromItsUnitsReadingIsWarnedOf) {
    writeAudio(at("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    struct Case {
        std::vector<std::string> args;
        std::string warning;  // empty: none
    };
    const Case cases[] = {
        {{"--gain", "80"}, "quillox: warning: --gain 80 is slider step 80 (0.488 %); write 80% for 80 %\n"},
        {{"--time", "3"}, "quillox: warning: --time 3 is slider step 3 (0.0138 s); write 3s for 3 s\n"},
        {{"--gain", "80%"}, ""},
        {{"--gain", "13107"}, ""},  // no percent reading
        {{"--lowpass", "0"}, ""},   // both readings agree
        {{"--amount", "0"}, "quillox: warning: --amount 0 is slider step 0 (-60 dB); write 0dB for 0 dB\n"},
        {{"--dry", "50"}, ""},  // percent
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-y", "--no-tail", at("in.wav"), at("out.wav")});
        Outcome run = runQuillox(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        // The whole error output is compared, so -q must not silence the warning, and no other
        // line may join it.
        EXPECT_EQ(run.err, c.warning);
    }
}

TEST_F(Host, ControlCharactersInANameAreShownEscaped) {
    // 7-bit and 8-bit controls: ESC, a newline, CSI in UTF-8 and as a lone
    // byte; a letter of UTF-8 stays as it is.
    const std::string name = at("a\x1b[2Jb\nc\xc2\x9bm\x9bm\xc3\xa9.wav");
    const std::string shown = at("a\\x1b[2Jb\\nc\\u009bm\\x9bm\xc3\xa9.wav");
    // Looks for the raw bytes ESC and 0x9b. The second also catches the two-byte UTF-8 form of
    // that control, since it ends in the same byte. Newline is left out because ordinary output
    // contains it.
    const auto raw = [](const std::string& text) {
        return text.find('\x1b') != std::string::npos || text.find('\x9b') != std::string::npos;
    };
    writeAudio(name, SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(3000, 2, 44100));
    Outcome run = runQuillox({"-q", "--no-tail", name, at("out.wav")}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    // There is no -y here and the error stream is not a terminal, so the program cannot ask and
    // has to refuse, naming the file in its message.
    run = runQuillox({"-q", "--no-tail", at("out.wav"), name}, dir);  // refused: it exists
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(shown + ": exists"), std::string::npos) << run.err;
    run = runQuillox({"--null", "--no-tail", name}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind(shown + ": ", 0), 0u) << run.out;
    for (const std::string& text : {run.out, run.err}) EXPECT_FALSE(raw(text)) << text;
    run = runQuillox({"--analyze", "--time", "1s", "--quality", "low", "--plot", name + ".svg"}, dir);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("plot        " + shown + ".svg\n"), std::string::npos) << run.out;
    EXPECT_FALSE(raw(run.out)) << run.out;
    // The question on a terminal names it alike.
    Terminal terminal;
    Streams streams;
    // With both stdin and the error stream on the terminal, the program asks instead of refusing
    // at once. The answer is typed ahead, and declining ends with the same status 2 as a refusal.
    streams.in = streams.err = terminal.name();
    terminal.type("n\n");
    run = runQuillox({"-q", "--no-tail", at("out.wav"), name}, dir, streams);
    EXPECT_EQ(run.status, 2);
    const std::string asked = terminal.shown();
    EXPECT_NE(asked.find("replace " + shown + "? [y/N]"), std::string::npos) << asked;
    EXPECT_FALSE(raw(asked)) << asked;
    // Option values are quoted back in the parser's messages and in ours.
    struct Case {
        std::vector<std::string> args;
        std::string escaped;
    };
    const Case cases[] = {
        {{"--type", "x\x1b[31my", name, at("o.wav")}, "x\\x1b[31my"},
        {{"--depth", "\x1b[31m", name, at("o.wav")}, "\\x1b[31m"},
        {{"--type", "x\xc2\x9bm\x9bm", name, at("o.wav")}, "x\\u009bm\\x9bm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.escaped);
        run = runQuillox(c.args, dir);
        EXPECT_EQ(run.status, 2);
        EXPECT_FALSE(raw(run.err)) << run.err;
        EXPECT_NE(run.err.find(c.escaped), std::string::npos) << run.err;
    }
}

// Every signal whose default action ends the program and that can be caught.
const int terminating[] = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
                           SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                           SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};

TEST_F(Host, ASignalWhileRenderingRemovesThePendingOutput) {
    // Signals that dump core must not leave a core file in the working folder.
    rlimit noCore{0, 0};
    // The limit is inherited by the programs started from here, which is where it has to take
    // effect.
    setrlimit(RLIMIT_CORE, &noCore);
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(20000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    // The input is a pipe, so the render waits for data whenever the test stops writing. The
    // signal then reliably finds an unfinished output, however fast the machine is.
    ASSERT_EQ(mkfifo(at("in.wav").c_str(), 0600), 0);
    std::ofstream(at("old.wav")) << "old\n";  // a target being replaced stays as it was
    const std::vector<std::string> before = entries();
    std::vector<int> signals(std::begin(terminating), std::end(terminating));
    // The real-time signals are added at run time because the C library works out their range
    // then. The first, one within and the last stand for the whole range.
    signals.insert(signals.end(), {SIGRTMIN, SIGRTMIN + 5, SIGRTMAX});
    for (int sig : signals) {
        for (const char* target : {"out.wav", "old.wav"}) {
            SCOPED_TRACE(testing::Message() << strsignal(sig) << ", " << target);
            pid_t pid = spawnQuillox({"-y", "--no-tail", "--quiet", at("in.wav"), at(target)}, dir);
            ASSERT_GT(pid, 0);
            std::vector<int> writers;
            // Returns once one unfinished output can be seen. The write ends are handed back open:
            // closing them would end the input and let the render finish before the signal
            // arrives.
            EXPECT_TRUE(feedUntilPending({at("in.wav")}, whole, dir, 1, writers));
            kill(pid, sig);
            Outcome run = waitQuillox(pid, dir);
            for (int w : writers)
                if (w >= 0) close(w);
            // The status must still name the signal, so the cleanup may not turn the end into an
            // ordinary exit. The two checks after it cover the pending file and the old target.
            EXPECT_EQ(run.status, 128 + sig) << run.err;
            EXPECT_EQ(entries(), before);
            EXPECT_EQ(slurp(at("old.wav")), "old\n");
        }
    }
}

TEST_F(Host, ASignalIgnoredAtStartStaysIgnored) {
    // As under nohup: the render carries on and completes.
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(20000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    ASSERT_EQ(mkfifo(at("in.wav").c_str(), 0600), 0);
    // An ignored signal stays ignored in a program started afterwards, so setting it here is how
    // the child gets it. The default is put back right after the start, so that this process does
    // not go on ignoring hangups.
    std::signal(SIGHUP, SIG_IGN);
    pid_t pid = spawnQuillox({"--no-tail", "--quiet", at("in.wav"), at("out.wav")}, dir);
    std::signal(SIGHUP, SIG_DFL);
    ASSERT_GT(pid, 0);
    std::vector<int> writers;
    EXPECT_TRUE(feedUntilPending({at("in.wav")}, whole, dir, 1, writers));
    kill(pid, SIGHUP);
    ASSERT_GE(writers[0], 0);
    // Clears the non-blocking flag. The rest of the file is about 50000 bytes, and a blocking
    // write waits until the program has taken enough of it where a non-blocking one could stop
    // part way.
    fcntl(writers[0], F_SETFL, 0);
    EXPECT_EQ(write(writers[0], whole.data() + 30000, whole.size() - 30000), ssize_t(whole.size() - 30000));
    // Closing the last writer is what tells the program that its input has ended; waiting for it
    // first would hang.
    close(writers[0]);
    Outcome run = waitQuillox(pid, dir);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readAudio(at("out.wav")).frames(), 20000);
}

TEST_F(Host, ASignalToABatchRemovesThePendingOutputOfEveryRender) {
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(20000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    std::filesystem::create_directory(at("out"));
    const std::vector<std::string> fifos = {at("one.wav"), at("two.wav"), at("three.wav")};
    for (const std::string& f : fifos) ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    for (int sig : {SIGINT, SIGTERM, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        // Three jobs for three inputs, so that all the renders are under way at once. With fewer,
        // some would not have started, and the wait for three pending outputs below could not be
        // met.
        std::vector<std::string> args = {"--no-tail", "--quiet", "--jobs", "3", "--outdir", at("out")};
        args.insert(args.end(), fifos.begin(), fifos.end());
        pid_t pid = spawnQuillox(args, dir);
        ASSERT_GT(pid, 0);
        std::vector<int> writers;
        EXPECT_TRUE(feedUntilPending(fifos, whole, at("out"), fifos.size(), writers));
        kill(pid, sig);
        Outcome run = waitQuillox(pid, dir);
        for (int w : writers)
            if (w >= 0) close(w);
        EXPECT_EQ(run.status, 128 + sig) << run.err;
        // The folder must be empty after each signal, which also gives the next round a clean
        // count of pending outputs.
        EXPECT_TRUE(std::filesystem::is_empty(at("out")));
    }
}

TEST_F(Host, TheProgressLineFitsANarrowTerminal) {
    int master = -1, slave = -1;
    char terminal[128];
    winsize size{};
    size.ws_col = 30;
    size.ws_row = 10;
    ASSERT_EQ(openpty(&master, &slave, terminal, nullptr, &size), 0);
    // At four bytes a frame this is 1.2 MB, 19 pieces of 64 KiB. With 60 ms after each the feeding
    // takes more than 1.1 s, long enough for the progress line to appear and be redrawn.
    writeAudio(at("whole.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, signal(300000, 2, 44100));
    const std::string whole = slurp(at("whole.wav"));
    ASSERT_EQ(mkfifo(at("in.wav").c_str(), 0600), 0);
    Streams streams;
    streams.err = terminal;
    pid_t pid = spawnQuillox({"--no-tail", at("in.wav"), at("out.wav")}, dir, streams);
    ASSERT_GT(pid, 0);
    // The input arrives in pieces over more than the half second before
    // the line first shows, and the line follows each piece.
    std::thread feeder([&] {
        // Opening a pipe for writing waits for a reader, and the writes wait for the program to
        // read. Both happen on this thread so that the test itself can wait for the program
        // meanwhile.
        int fifo = open(at("in.wav").c_str(), O_WRONLY);
        for (std::size_t at = 0; fifo >= 0 && at < whole.size(); at += 1 << 16) {
            std::size_t n = std::min<std::size_t>(1 << 16, whole.size() - at);
            if (write(fifo, whole.data() + at, n) != ssize_t(n)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        if (fifo >= 0) close(fifo);
    });
    Outcome run = waitQuillox(pid, dir);
    // The thread has to be joined on every way out, as destroying a running one ends the whole
    // test program. That is why no assertion that returns early stands between its start and this
    // line.
    feeder.join();
    close(slave);
    std::string shown;
    // What the program wrote is still held by the terminal. Reading without blocking ends the loop
    // below once it is drained, instead of waiting for more output that will not come.
    fcntl(master, F_SETFL, O_NONBLOCK);
    char chunk[4096];
    for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;) shown.append(chunk, std::size_t(n));
    close(master);
    ASSERT_EQ(run.status, 0) << run.err;
    std::size_t lines = 0;
    for (std::size_t from = 0, to; from < shown.size(); from = to + 1) {
        // Each redraw starts with a carriage return, so the pieces between them are the lines as
        // shown. When no further return is found, the search gives the largest size value, and the
        // minimum turns it into the end of the text.
        to = std::min(shown.find('\r', from), shown.size());
        const std::string line = shown.substr(from, to - from);
        // One column less than the 30 of the terminal: a line that fills the last column can make
        // the cursor wrap, and a carriage return would then no longer go back over it.
        EXPECT_LE(line.size(), 29u) << line;
        lines += line.find(" frames, ") != std::string::npos;  // a pipe's length is unknown
    }
    ASSERT_GT(lines, 0u) << shown;
    EXPECT_EQ(shown.back(), '\r');  // cleared at the end, for the summary to start a clean line
}

TEST_F(Host, HelpListsEveryOptionWithItsRangeAndDefault) {
    Outcome help = runQuillox({"--help"}, dir);
    ASSERT_EQ(help.status, 0) << help.err;
    struct Case {
        const char* option;
        std::vector<std::string> shown;  // on the option's entry
    };
    // Builds the default as the help prints it, in parentheses, from the plug-in's own parameter
    // table. A changed default therefore fails here until the help text follows.
    const auto slider = [](std::int32_t value) {
        return std::string(1, '(').append(std::to_string(value)).append(")");
    };
    const Case cases[] = {
        {"--amount", {"-60..0 dB", "0..16384", slider(infoOf(Parameter::Amount).defaultValue)}},
        {"--time", {"0.01..20.49 s", "0..16384", slider(infoOf(Parameter::Time).defaultValue)}},
        {"--lowpass", {"0..100 %", "0..16384", slider(infoOf(Parameter::Lowpass).defaultValue)}},
        {"--gain", {"0..100 %", "0..16384", slider(infoOf(Parameter::Gain).defaultValue)}},
        {"--quality", {"low", "medium", "high", "default high"}},
        {"--settings", {"Quillox! Reverb"}},
        {"--block", {"1..65536", "default 576"}},
        {"--tail", {"0..600 s", "800ms", "default 30", "50 ms"}},
        {"--no-tail", {}},
        {"--quiet", {}},
        {"--demo", {}},
        {"--analyze", {"RT60"}},
        {"--plot", {"SVG"}},
        {"--rate", {"1000..768000", "default 44100"}},
        {"--version", {}},
        {"--type", {"wav", "flac", "au"}},
        {"--outdir", {"INPUT"}},
        {"--jobs", {"1..256", "number of processors"}},
        {"--null", {}},
        {"--no-clobber", {"exit 2"}},
        {"--overwrite", {"exit 2", "terminal"}},
        {"--depth", {"16, 24 or float", "the input's"}},
        {"--dither", {"TPDF"}},
        {"--dry", {"0..100 %", "default 100"}},
        {"--help", {}},
    };
    // The quality entry above is matched against the literal words default high, so this ties
    // those words to the table at compile time.
    static_assert(infoOf(Parameter::Quality).defaultValue == QualityHigh);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        // The entry runs from the option's line to the next option's.
        std::size_t from = help.out.find(std::string("  ") + c.option + " ");
        // An option with a short form comes after a comma on its line, one without it after two
        // spaces. The trailing space keeps a name from matching a longer one that begins the same
        // way.
        if (from == std::string::npos) from = help.out.find(std::string(", ") + c.option + " ");
        ASSERT_NE(from, std::string::npos) << help.out;
        // For the last entry nothing is found and the length below becomes larger than the text,
        // which substr cuts to what is left.
        std::size_t to = help.out.find("\n  -", from);
        // Wrapped lines read as one.
        const std::string entry = std::regex_replace(help.out.substr(from, to - from), std::regex(R"(\s+)"), " ");
        for (const std::string& text : c.shown) EXPECT_NE(entry.find(text), std::string::npos) << entry;
    }
    EXPECT_NE(help.out.find("--gain 80 is\nstep 80, 0.5 %"), std::string::npos) << help.out;
    std::istringstream lines(help.out);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    std::size_t usage = help.out.find("Usage:");
    ASSERT_NE(usage, std::string::npos);
    EXPECT_EQ(help.out.find("Usage:", usage + 1), std::string::npos) << help.out;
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
    // The tail length is taken from the file itself. No fade is applied to the expected samples,
    // so the default reverb must fall silent by itself before the 30 s bound.
    EXPECT_EQ(firstDifference(out.samples, prefix(pluginOutput(in, Parameters{}, 576, out.frames() - in.frames()),
                                                  out.samples.size())),
              -1);
    // Run again, it is refused with the hints that work for a demo
    // (--outdir does not take one).
    const std::string first = slurp(at("demo.wav"));
    run = runQuillox({"--demo", at("demo.wav")}, dir);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("give -y to replace it, or another name"), std::string::npos) << run.err;
    EXPECT_TRUE(slurp(at("demo.wav")) == first) << "the refused demo touched its file";
}

// RT60 that the comb gains predict: comb i loses 20 log10(g) dB per pass of
// delay/rate seconds, where g = feedback / (1 - damping) is its gain at low
// frequencies. The slowest comb that runs sets the late decay.
double combPrediction(const Parameters& p, int rate) {
    // Works on the plug-in inside this process, and the knobs assigned here stay set in its shared
    // engine afterwards. Amount and gain are not assigned, as the formula does not use them.
    EffectModule* m = winampDSPGetHeader()->moduleAt(0);
    moduleEngine.parameters.assign(Parameter::Time, p.time());
    moduleEngine.parameters.assign(Parameter::Lowpass, p.lowpass());
    m->sampleRate = rate;
    m->channels = 1;
    m->blockFrames = 576;
    // Rate, channels and block size are put in place first, and the combs are read only after this
    // call has prepared the module.
    m->prepare(m);
    double slowest = 0;
    for (int i = 0; i < combsPerQuality[p.quality()]; ++i) {
        const CombLine& c = moduleEngine.network().combs[i];
        double g = c.feedback / (1.0 - c.damping);
        // For example, a gain of 0.7 loses 3.1 dB a pass, so 60 dB take 19.4 passes; with a line
        // of 2063 frames at 44100 Hz that is 0.91 s. The gain must lie between 0 and 1, since at 1
        // the loss is zero and the time has no end.
        slowest = std::max(slowest, 60.0 / (-20.0 * std::log10(g)) * c.length / rate);
    }
    return slowest;
}

TEST_F(Host, AnalyzeWarnsOfAResponseCutByTheTail) {
    struct Case {
        const char* tail;
        bool warned;
    };
    // The same 3 s reverb is measured under a bound too short for it and under the longest one
    // allowed. Comparing each search with the flag checks that the warning appears in the first
    // run and stays away in the second.
    for (Case c : {Case{"0.5", true}, {"600", false}}) {
        SCOPED_TRACE(c.tail);
        Outcome run = runQuillox({"--analyze", "--time", "3s", "--quality", "low", "--tail", c.tail}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err.find("warning: the response still sounds at --tail") != std::string::npos, c.warned)
            << run.err;
        // Read as a cut response: no fall measured on a curve that lacks its end.
        EXPECT_EQ(run.out.find("60 dB fall  not measured: the response was cut") != std::string::npos, c.warned)
            << run.out;
    }
}

TEST_F(Host, AnalyzeMeasuresTheDecayTheCombGainsPredict) {
    struct Case {
        std::vector<std::string> args;
        Parameters p;
        int rate;
    };
    // The arguments and the steps beside them say the same thing: 1 s is 1 * 800 - 8 = 792, 6 s is
    // 4792, and 20% of 16384 is 3276.8, rounded to 3277. Low quality is step 0.
    const Case cases[] = {
        {{"--time", "1s", "--lowpass", "0", "--quality", "low"}, {8192, 792, 0, 13297, 0}, 44100},
        {{"--time", "6s", "--lowpass", "20%", "--quality", "low", "--rate", "22050"},
         {8192, 4792, 3277, 13297, 0},
         22050},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        std::vector<std::string> args = c.args;
        // Both cases draw to the same plot file, so -y is needed for the second to replace the
        // first.
        args.insert(args.begin(), {"--analyze", "-y", "--plot", at("decay.svg")});
        Outcome run = runQuillox(args, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        std::smatch rt60, edt;
        ASSERT_TRUE(std::regex_search(run.out, rt60, std::regex(R"(RT60 \(T30\) +([\d.]+) s)"))) << run.out;
        ASSERT_TRUE(std::regex_search(run.out, edt, std::regex(R"(EDT +([\d.]+) s)"))) << run.out;
        double predicted = combPrediction(c.p, c.rate);
        // A tenth is allowed because the prediction follows the slowest comb alone, while the
        // measured decay is that of the whole response.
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
