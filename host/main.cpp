// quillox: reverberates audio files through the Quillox! Reverb plug-in,
// driving it in process exactly as a player does.
//
//   quillox [options] INPUT OUTPUT
//   quillox --demo [OUTPUT]
//   quillox --analyze [--plot decay.svg]
#include "host/analyze.h"
#include "host/audio_file.h"
#include "host/demo.h"
#include "host/pipeline.h"
#include "host/render.h"
#include "host/settings_file.h"
#include "host/units.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t DefaultBlockFrames = 576;  // what players hand out
constexpr double DefaultTailSeconds = 30;

// A CLI11 transform that turns an option's text into the number `read`
// finds in it, or refuses it with read's message.
template <class Read>
CLI::Validator readingValue(Read read) {
    return CLI::Validator(
        [read](std::string& text) {
            Reading r = read(text);
            if (r.error.empty()) text = std::to_string(r.value);
            return r.error;
        },
        "", "");
}

// A knob's text as its slider value.
CLI::Validator knobValue(Knob knob) {
    return readingValue([knob](std::string_view text) { return readKnob(knob, text); });
}

// A bar on stderr for renders that take long enough to wonder about.
struct ProgressBar {
    bool wanted = false;
    std::int64_t total = 0;  // input frames, when the file says
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    bool shown = false;
    static constexpr char Full[] = "########################################";
    static constexpr int Width = sizeof Full - 1;  // characters between the brackets

    void update(std::int64_t done) {
        if (!wanted || total <= 0) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::milliseconds(500) || now - last < std::chrono::milliseconds(100)) return;
        last = now;
        shown = true;
        double share = std::min(1.0, double(done) / double(total));
        int filled = int(share * Width);
        std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, Full, Width - filled, "", int(share * 100));
        std::fflush(stderr);
    }
    void clear() {
        if (shown) std::fprintf(stderr, "\r%*s\r", Width + 7, "");  // the bar, a space and "100%"
        shown = false;
    }
    // Also on the way out of an error, so its message starts a clean line.
    ~ProgressBar() { clear(); }
};

void printSummary(const std::string& target, const RenderStats& s, std::int32_t rate) {
    double peak = peakDecibels(s.peak);
    char level[32];
    if (std::isfinite(peak))
        std::snprintf(level, sizeof level, "%.1f dBFS", peak);
    else
        std::snprintf(level, sizeof level, "-inf dBFS");
    std::printf("%s: %lld frames, %.2f s (%.2f s of tail), peak %s, %lld samples clipped\n", target.c_str(),
                (long long)s.outputFrames, double(s.outputFrames) / rate,
                double(s.outputFrames - s.inputFrames) / rate, level, (long long)s.clipped);
}

std::int64_t tailFrames(double seconds, std::int32_t rate) { return std::llround(seconds * rate); }

// What every render of audio shares.
struct RenderOptions {
    Parameters p;
    std::int32_t block;  // frames per process call
    bool withTail;
    double tailSeconds;
    bool quiet;
};

// Streams `source` through the plug-in into `output` and prints the summary.
// `totalFrames` of input, when known, scales the progress bar.
int render(const FrameSource& source, std::int32_t rate, std::int32_t channels, std::int64_t totalFrames,
           const std::string& output, const RenderOptions& o) {
    OutputFile out(output, rate, channels);

    EffectModule* module = bindModule();
    applyParameters(o.p);
    prepareModule(module, rate, channels, o.block);

    ProgressBar bar;
    bar.wanted = !o.quiet && isatty(STDERR_FILENO);
    bar.total = totalFrames;
    // Decoding, the reverb and encoding each on a thread of their own.
    pipeline::ReadAhead<std::int16_t> input(source, channels);
    pipeline::WriteBehind<std::int16_t> writer(
        [&](const std::int16_t* s, std::int64_t frames) { out.write(s, frames); }, channels);
    RenderStats stats = renderStream(
        module, [&](std::int16_t* s, std::int64_t frames) { return input(s, frames); },
        [&](const std::int16_t* s, std::int64_t frames) { writer(s, frames); }, {o.withTail, tailFrames(o.tailSeconds, rate)},
        [&](std::int64_t done) { bar.update(done); });
    writer.finish();
    bar.clear();
    out.commit();
    printSummary(output, stats, rate);
    return 0;
}

int renderFile(const std::string& input, const std::string& output, const RenderOptions& o) {
    InputFile in(input);
    return render([&](std::int16_t* s, std::int64_t frames) { return in.read(s, frames); }, in.info.samplerate,
                  in.info.channels, in.info.frames, output, o);
}

int renderDemo(const std::string& output, const RenderOptions& o) {
    const std::vector<std::int16_t> signal = demoSignal();
    std::size_t at = 0;  // samples handed out so far
    auto source = [&](std::int16_t* s, std::int64_t frames) {
        std::size_t n = std::min(signal.size() - at, std::size_t(frames) * DemoChannels);
        std::copy_n(signal.data() + at, n, s);
        at += n;
        return std::int64_t(n / DemoChannels);
    };
    return render(source, DemoRate, DemoChannels, std::int64_t(signal.size() / DemoChannels), output, o);
}

int analyze(const Parameters& p, std::int32_t rate, std::int32_t block, double tailLength, const std::string& plot) {
    EffectModule* module = bindModule();
    std::vector<double> response = impulseResponse(module, p, rate, block, tailFrames(tailLength, rate));
    DecayAnalysis d = analyzeDecay(response, rate);

    const double nominal = timeSeconds(p.time);
    double shortest = INFINITY, longest = 0;
    for (int i = 0; i < combsPerQuality[p.quality]; ++i) {
        shortest = std::min(shortest, double(combTimeFactors[i]) * nominal);
        longest = std::max(longest, double(combTimeFactors[i]) * nominal);
    }
    std::printf("impulse response at %d Hz: time %.2f s, lowpass %.1f %%, quality %s\n", rate, nominal,
                percent(p.lowpass), qualityName(p.quality));
    if (std::isfinite(d.rt60) && d.t30NonLinearity > 10)
        std::printf("RT60 (T30)  %.2f s, non-linearity %.0f per mille: the decay is not one exponential\n", d.rt60,
                    d.t30NonLinearity);
    else if (std::isfinite(d.rt60))
        std::printf("RT60 (T30)  %.2f s\n", d.rt60);
    else
        std::printf("RT60 (T30)  not measurable: the decay never falls 35 dB\n");
    if (std::isfinite(d.edt))
        std::printf("EDT         %.2f s\n", d.edt);
    else
        std::printf("EDT         not measurable: the decay never falls 10 dB\n");
    std::printf("nominal     %.2f s reverb time; the combs alone fall 60 dB in %.2f..%.2f s\n", nominal, shortest,
                longest);
    if (!plot.empty()) {
        char title[160];
        std::snprintf(title, sizeof title, "Energy decay: time %.2f s, lowpass %.1f %%, quality %s, %d Hz",
                      nominal, percent(p.lowpass), qualityName(p.quality), rate);
        writeTextFile(plot, decayPlotSvg(d, title));
        std::printf("plot        %s\n", plot.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Reverberates audio files through the Quillox! Reverb plug-in.\n"
                 "  quillox [options] INPUT OUTPUT    any file libsndfile reads, mono or stereo; the\n"
                 "                                    output's extension names its format (16-bit PCM)\n"
                 "  quillox --demo [OUTPUT]           renders a built-in signal (quillox-demo.wav)\n"
                 "  quillox --analyze [--plot FILE]   measures the decay of the settings",
                 "quillox"};
    app.failure_message([](const CLI::App*, const CLI::Error& e) { return "quillox: " + std::string(e.what()) + "\n"; });
    app.set_version_flag("--version", std::string("quillox ") + QUILLOX_VERSION + " (" +
                                          winampDSPGetHeader()->description + ")");

    // The demo's OUTPUT arrives in the first positional.
    std::string input, output;
    app.add_option("INPUT", input, "the audio file to reverberate (with --demo: the output)")->type_name("FILE");
    app.add_option("OUTPUT", output, "the file to write; its extension names the format")->type_name("FILE");

    std::int32_t amount = 0, time = 0, lowpass = 0, gain = 0, quality = 0;
    auto* amountOpt = app.add_option("--amount", amount,
                                     "wet level: -60..0 dB (e.g. -24dB) or slider 0..16384; default -30 dB (8192)")
                          ->transform(knobValue(Knob::Amount))
                          ->type_name("LEVEL");
    auto* timeOpt = app.add_option("--time", time,
                                   "reverb time: 0.01..20.49 s (e.g. 3.5s, 800ms) or slider 0..16384; "
                                   "default 8.47 s (6767)")
                        ->transform(knobValue(Knob::Time))
                        ->type_name("TIME");
    auto* lowpassOpt = app.add_option("--lowpass", lowpass,
                                      "damping of the echoes: 0..100 % (e.g. 30%) or slider 0..16384; "
                                      "default 30.5 % (5000)")
                           ->transform(knobValue(Knob::Lowpass))
                           ->type_name("SHARE");
    auto* gainOpt = app.add_option("--gain", gain,
                                   "output gain: 0..100 % (e.g. 80%) or slider 0..16384; default 81.2 % (13297)")
                        ->transform(knobValue(Knob::Gain))
                        ->type_name("SHARE");
    auto* qualityOpt = app.add_option("--quality", quality,
                                      "low (2 combs, 1 allpass), medium (4, 2) or high (6, 5); default high")
                           ->transform(readingValue(readQuality))
                           ->type_name("LEVEL");
    std::string settings;
    app.add_option("--settings", settings,
                   "reads the settings from FILE, an INI file of the plug-in's own form (section "
                   "\"Quillox! Reverb\"); the options above override it")
        ->type_name("FILE");

    std::int32_t block = DefaultBlockFrames;
    app.add_option("--block", block, "frames per block handed to the plug-in: 1..65536; default 576")
        ->check(CLI::Range(1, 65536).description(""))
        ->type_name("FRAMES");
    double tailLength = DefaultTailSeconds;
    auto* tailOpt = app.add_option("--tail", tailLength,
                                   "renders the reverb tail after the input until it falls silent, "
                                   "at most SECONDS: 0..600; default 30")
                        ->check(CLI::Range(0.0, 600.0).description(""))
                        ->type_name("SECONDS");
    bool noTail = false;
    app.add_flag("--no-tail", noTail, "stops with the input")->excludes(tailOpt);
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet, "shows no progress bar");

    bool demo = false, analyzeMode = false;
    auto* demoOpt = app.add_flag("--demo", demo, "renders a built-in signal of hits and a chord, with the settings");
    auto* analyzeOpt = app.add_flag("--analyze", analyzeMode,
                                    "renders the impulse response of the settings and prints its RT60 "
                                    "(T30, Schroeder integration), EDT and the nominal reverb time")
                           ->excludes(demoOpt);
    std::string plot;
    app.add_option("--plot", plot, "with --analyze: draws the energy decay curve into FILE as SVG")
        ->needs(analyzeOpt)
        ->type_name("FILE");
    std::int32_t rate = 44100;
    app.add_option("--rate", rate, "with --analyze: sample rate in Hz: 1000..768000; default 44100")
        ->check(CLI::Range(1000, 768000).description(""))
        ->needs(analyzeOpt)
        ->type_name("HZ");

    try {
        app.parse(argc, argv);
        if (analyzeMode && !input.empty()) throw CLI::ValidationError("--analyze takes no files");
        if (demo && !output.empty()) throw CLI::ValidationError("--demo takes one file at most, the output");
        if (!demo && !analyzeMode && output.empty()) throw CLI::ValidationError("give INPUT and OUTPUT (see --help)");
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }

    removePendingFilesOnSignals();
    try {
        Parameters p;
        if (!settings.empty()) readSettingsFile(settings, winampDSPGetHeader()->moduleAt(0)->description, p);
        if (amountOpt->count()) p.amount = amount;
        if (timeOpt->count()) p.time = time;
        if (lowpassOpt->count()) p.lowpass = lowpass;
        if (gainOpt->count()) p.gain = gain;
        if (qualityOpt->count()) p.quality = quality;
        if (analyzeMode) return analyze(p, rate, block, tailLength, plot);
        const RenderOptions o{p, block, !noTail, tailLength, quiet};
        if (demo) return renderDemo(input.empty() ? "quillox-demo.wav" : input, o);
        return renderFile(input, output, o);
    } catch (const std::exception& e) {  // HostError and the library's own
        std::fprintf(stderr, "quillox: %s\n", e.what());
    }
    return 1;
}
