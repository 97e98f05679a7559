// quillox: reverberates audio files through the Quillox! Reverb plug-in,
// driving it in process exactly as a player does.
//
//   quillox [options] INPUT OUTPUT
//   quillox [options] --outdir DIR INPUT...
//   quillox [options] --null INPUT
//   quillox --demo [OUTPUT]
//   quillox --analyze [--plot decay.svg]
#include "host/analyze.h"
#include "host/audio_file.h"
#include "host/demo.h"
#include "host/pipeline.h"
#include "host/progress.h"
#include "host/readings.h"
#include "host/render.h"
#include "host/settings_file.h"
#include "host/units.h"

#include <CLI/CLI.hpp>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace {

constexpr std::int32_t DefaultBlockFrames = 576;  // what players hand out
constexpr double DefaultTailSeconds = 30;
constexpr double MaxTailSeconds = 600;
constexpr double FadeSeconds = 0.05;  // a tail cut at its bound fades out over this

// A CLI11 transform that turns an option's text into the number `read`
// finds in it, or refuses it with read's message.
template <class Read>
CLI::Validator readingValue(Read read) {
    return CLI::Validator(
        [read](std::string& text) {
            auto r = read(text);
            if (r.error.empty()) {
                char number[32];
                std::snprintf(number, sizeof number, "%.17g", double(r.value));
                text = number;
            }
            return r.error;
        },
        "", "");
}

// A knob's text as its slider value.
CLI::Validator knobValue(Knob knob) {
    return readingValue([knob](std::string_view text) { return readKnob(knob, text); });
}

CLI::Validator wholeValue(std::int64_t low, std::int64_t high) {
    return readingValue([low, high](std::string_view text) { return readWhole(text, low, high); });
}

int terminalColumns() {
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0) return w.ws_col;
    return 80;
}

// A line on stderr for renders that take long enough to wonder about; only
// on a terminal.
struct ProgressBar {
    bool wanted = false;
    std::int64_t total = 0;  // frames of input and tail at most; 0 when unknown
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(), last = start;
    std::size_t drawn = 0;  // characters on the line

    void update(std::int64_t input, std::int64_t tail) {
        if (!wanted) return;
        auto now = std::chrono::steady_clock::now();
        if (now - start < std::chrono::milliseconds(500) || now - last < std::chrono::milliseconds(100)) return;
        last = now;
        ProgressState s{input + tail, total, tail > 0, std::chrono::duration<double>(now - start).count()};
        const std::string line = progressLine(s, terminalColumns());
        std::fprintf(stderr, "\r%s%*s", line.c_str(), int(drawn > line.size() ? drawn - line.size() : 0), "");
        std::fflush(stderr);
        drawn = std::max(drawn, line.size());
    }
    void clear() {
        if (drawn > 0) std::fprintf(stderr, "\r%*s\r", int(drawn), "");
        drawn = 0;
    }
    // Also on the way out of an error, so its message starts a clean line.
    ~ProgressBar() { clear(); }
};

void printSummary(std::FILE* to, const std::string& name, const RenderStats& s, std::int32_t rate,
                  std::int64_t tailBound, bool floatOutput, std::int64_t inputBeyond) {
    double peak = peakDecibels(s.peak);
    char level[32];
    if (std::isfinite(peak))
        std::snprintf(level, sizeof level, "%.1f dBFS", peak);
    else
        std::snprintf(level, sizeof level, "-inf dBFS");
    char cut[64] = "";
    if (s.tailCut) std::snprintf(cut, sizeof cut, "; tail cut at %.2f s", double(tailBound) / rate);
    char beyond[80] = "";
    if (inputBeyond > 0) std::snprintf(beyond, sizeof beyond, "; %lld input samples beyond full scale", (long long)inputBeyond);
    std::fprintf(to, "%s: %lld frames, %.2f s (%.2f s of tail%s), peak %s, %lld samples %s%s\n", name.c_str(),
                 (long long)s.outputFrames, double(s.outputFrames) / rate,
                 double(s.outputFrames - s.inputFrames) / rate, cut, level, (long long)s.clipped,
                 floatOutput ? "beyond full scale" : "clipped", beyond);
}

std::int64_t tailFrames(double seconds, std::int32_t rate) { return std::llround(seconds * rate); }

// What every render of audio shares.
struct RenderOptions {
    Parameters p;
    std::int32_t block;  // frames per process call
    bool withTail;
    double tailSeconds;
    bool quiet;
    std::string type;  // the output's format, when --type names it
    bool noClobber;
    bool null;         // render, write nothing
    std::optional<Depth> depth;  // --depth; else the input's
    bool dither;       // TPDF dither where a high-resolution render becomes 16-bit
    double dry;        // dry level 0..1
};

// The output's format: --type, else the output's extension.
std::string outputType(const std::string& output, const RenderOptions& o) {
    return o.type.empty() ? extensionOf(output) : o.type;
}

// Audio to render, readable in the form either path takes.
struct Source {
    FrameSource pcm16;
    FloatSource floating;
    Depth depth;  // what its samples call for
    std::int32_t rate, channels;
    std::int64_t totalFrames;              // 0 when unknown
    const std::int64_t* beyond = nullptr;  // floating samples read beyond full scale, when counted
};

// Reading, the reverb and writing each on a thread of their own.
template <class Sample>
RenderStats streamPiped(EffectModule* module, const std::function<std::int64_t(Sample*, std::int64_t)>& source,
                        OutputFile* out, std::int32_t channels, const TailRule& tail, ProgressBar& bar) {
    pipeline::ReadAhead<Sample> input(source, channels);
    std::optional<pipeline::WriteBehind<Sample>> writer;
    if (out) writer.emplace([out](const Sample* s, std::int64_t frames) { out->write(s, frames); }, channels);
    auto read = [&](Sample* s, std::int64_t frames) { return input(s, frames); };
    auto write = [&](const Sample* s, std::int64_t frames) {
        if (writer) (*writer)(s, frames);
    };
    auto progress = [&](std::int64_t inputDone, std::int64_t tailDone) { bar.update(inputDone, tailDone); };
    RenderStats stats;
    if constexpr (std::is_same_v<Sample, float>)
        stats = renderStreamFloat(module, read, write, tail, progress);
    else
        stats = renderStream(module, read, write, tail, progress);
    if (writer) writer->finish();
    return stats;
}

// Streams `in` through the plug-in into `output` (none with --null) and
// prints the summary under `name`. A 16-bit source rendered to 16 bits
// takes the player's own path; anything else the engine's float path.
int render(const Source& in, const std::string& output, const std::string& name, const RenderOptions& o) {
    const Depth depth = o.depth.value_or(in.depth);
    const bool highResolution = in.depth != Depth::Pcm16 || depth != Depth::Pcm16;
    std::unique_ptr<OutputFile> out;
    if (!o.null)
        out = std::make_unique<OutputFile>(output, outputType(output, o), in.rate, in.channels, o.noClobber, depth,
                                           o.depth.has_value(), o.dither);

    EffectModule* module = bindModule();
    applyParameters(o.p);
    prepareModule(module, in.rate, in.channels, o.block);
    setDryLevel(o.dry);

    const TailRule tail{o.withTail, tailFrames(o.tailSeconds, in.rate), tailFrames(FadeSeconds, in.rate)};
    ProgressBar bar;
    bar.wanted = !o.quiet && isatty(STDERR_FILENO);
    bar.total = in.totalFrames > 0 ? in.totalFrames + (tail.enabled ? tail.maxFrames : 0) : 0;
    RenderStats stats = highResolution ? streamPiped<float>(module, in.floating, out.get(), in.channels, tail, bar)
                                       : streamPiped<std::int16_t>(module, in.pcm16, out.get(), in.channels, tail, bar);
    bar.clear();
    if (out) out->commit();
    // With the audio on stdout the summary goes to stderr.
    printSummary(isStandardStream(output) ? stderr : stdout, name, stats, in.rate, tail.maxFrames,
                 (out ? out->depth : depth) == Depth::Float, in.beyond ? *in.beyond : 0);
    return 0;
}

int renderFile(const std::string& input, const std::string& output, const RenderOptions& o) {
    if (!o.null) {
        refuseSameFile(input, output);
        checkOutputTarget(output, o.noClobber);
    }
    InputFile in(input);
    Source source{[&](std::int16_t* s, std::int64_t frames) { return in.read(s, frames); },
                  [&](float* s, std::int64_t frames) { return in.read(s, frames); },
                  depthOf(in.info.format),
                  in.info.samplerate,
                  in.info.channels,
                  in.lengthKnown ? in.info.frames : 0,
                  &in.beyondFullScale};
    return render(source, output, o.null ? in.path : isStandardStream(output) ? "stdout" : output, o);
}

int renderDemo(const std::string& output, const RenderOptions& o) {
    const std::vector<std::int16_t> signal = demoSignal();
    std::size_t at = 0;  // samples handed out so far
    auto pcm16 = [&](std::int16_t* s, std::int64_t frames) {
        std::size_t n = std::min(signal.size() - at, std::size_t(frames) * DemoChannels);
        std::copy_n(signal.data() + at, n, s);
        at += n;
        return std::int64_t(n / DemoChannels);
    };
    auto floating = [&](float* s, std::int64_t frames) {
        std::size_t n = std::min(signal.size() - at, std::size_t(frames) * DemoChannels);
        for (std::size_t i = 0; i < n; ++i) s[i] = float(signal[at + i]) / 32768.0f;
        at += n;
        return std::int64_t(n / DemoChannels);
    };
    if (!o.null) checkOutputTarget(output, o.noClobber);
    return render({pcm16, floating, Depth::Pcm16, DemoRate, DemoChannels, std::int64_t(signal.size() / DemoChannels)},
                  output, o.null ? "demo" : output, o);
}

int analyze(const Parameters& p, std::int32_t rate, std::int32_t block, double tailLength, const std::string& plot) {
    EffectModule* module = bindModule();
    bool cut = false;
    std::vector<double> response = impulseResponse(module, p, rate, block, tailFrames(tailLength, rate), &cut);
    DecayAnalysis d = analyzeDecay(response, rate);
    if (cut)
        std::fprintf(stderr,
                     "quillox: warning: the response still sounds at --tail %g s; the decay below is of a cut "
                     "response and too short: give a longer --tail (at most 600)\n",
                     tailLength);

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

// Runs `work`, turning what it throws into the one-line message and the
// exit status: 2 for a refusal, 1 for any other failure.
template <class Work>
int guarded(Work work) {
    try {
        return work();
    } catch (const RefusedError& e) {
        std::fprintf(stderr, "quillox: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {  // HostError and the library's own
        std::fprintf(stderr, "quillox: %s\n", e.what());
        return 1;
    }
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Where a batch writes `input`: DIR/NAME, with --type as its extension.
std::string batchOutput(const std::string& outdir, const std::string& input, const std::string& type) {
    std::string name = baseName(input);
    if (!type.empty()) {
        std::size_t dot = name.rfind('.');
        name = (dot == std::string::npos || dot == 0 ? name : name.substr(0, dot)) + "." + type;
    }
    return outdir + (outdir.back() == '/' ? "" : "/") + name;
}

// A finished child's output: its summary, or its message.
struct JobResult {
    bool finished = false;
    int status = 0;
    std::string text;
};

std::string drain(int fd) {
    std::string text;
    char chunk[4096];
    for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(chunk, std::size_t(n));
    }
    return text;
}

// Renders each input into `outdir` in a child process of its own, at most
// `jobs` at once, and prints the children's lines in the inputs' order.
// The plug-in is one module per process, as in a player, so renders run
// side by side as processes, not threads.
int renderBatch(const std::vector<std::string>& inputs, const std::string& outdir, const RenderOptions& o, int jobs) {
    struct stat st {};
    if (stat(outdir.c_str(), &st) != 0) throw RefusedError(outdir + ": no such folder (--outdir)");
    if (!S_ISDIR(st.st_mode)) throw RefusedError(outdir + ": is not a folder (--outdir)");
    std::vector<std::string> outputs;
    std::map<std::string, std::string> taken;  // output, the input that goes there
    for (const std::string& input : inputs) {
        if (isStandardStream(input)) throw RefusedError("a batch reads files; give stdin as a single INPUT");
        outputs.push_back(batchOutput(outdir, input, o.type));
        auto [at, fresh] = taken.emplace(outputs.back(), input);
        if (!fresh) throw RefusedError(input + " and " + at->second + " would both be written to " + outputs.back());
    }

    RenderOptions one = o;
    one.quiet = true;
    std::vector<JobResult> results(inputs.size());
    std::map<pid_t, std::pair<std::size_t, int>> running;  // pid: input and the read end of its pipe
    std::vector<int> slots(std::size_t(jobs), 0);
    std::size_t next = 0, printed = 0, failed = 0;
    std::fflush(stdout);
    std::fflush(stderr);
    while (printed < inputs.size()) {
        while (next < inputs.size() && running.size() < std::size_t(jobs)) {
            int lines[2];
            if (pipe(lines) != 0) throw HostError(std::string("cannot start a render: ") + std::strerror(errno));
            const std::size_t slot = std::size_t(std::find(slots.begin(), slots.end(), 0) - slots.begin());
            pid_t pid = fork();
            if (pid < 0) throw HostError(std::string("cannot start a render: ") + std::strerror(errno));
            if (pid == 0) {
                forgetChildren();
                close(lines[0]);
                dup2(lines[1], STDOUT_FILENO);
                dup2(lines[1], STDERR_FILENO);
                close(lines[1]);
                int status = guarded([&] { return renderFile(inputs[next], outputs[next], one); });
                std::fflush(stdout);
                _exit(status);
            }
            close(lines[1]);
            slots[slot] = pid;
            registerChild(int(slot), pid);
            running[pid] = {next++, lines[0]};
        }
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto it = running.find(pid);
        if (it == running.end()) continue;
        const std::size_t slot = std::size_t(std::find(slots.begin(), slots.end(), pid) - slots.begin());
        slots[slot] = 0;
        registerChild(int(slot), 0);
        JobResult& r = results[it->second.first];
        r.finished = true;
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.text = drain(it->second.second);
        close(it->second.second);
        if (r.status != 0 && r.text.empty())
            r.text = "quillox: " + inputs[it->second.first] + ": the render ended by signal " +
                     std::to_string(r.status - 128) + "\n";
        running.erase(it);
        for (; printed < inputs.size() && results[printed].finished; ++printed) {
            const JobResult& done = results[printed];
            failed += done.status != 0;
            std::fputs(done.text.c_str(), done.status == 0 ? stdout : stderr);
            std::fflush(done.status == 0 ? stdout : stderr);
        }
    }
    std::printf("%zu file%s: %zu rendered, %zu failed\n", inputs.size(), inputs.size() == 1 ? "" : "s",
                inputs.size() - failed, failed);
    return failed == 0 ? 0 : 1;
}

// The help, as one block that fits 80 columns.
struct HelpEntry {
    const char* names;
    std::string text;
};

std::string helpText() {
    static const HelpEntry entries[] = {
        {"--amount LEVEL", knobHelp(Knob::Amount)},
        {"--time TIME", knobHelp(Knob::Time)},
        {"--lowpass SHARE", knobHelp(Knob::Lowpass)},
        {"--gain SHARE", knobHelp(Knob::Gain)},
        {"--quality LEVEL", "low (2 combs, 1 allpass), medium (4, 2) or high (6, 5); default high"},
        {"--settings FILE", "reads the settings from FILE, an INI file of the plug-in's own form (section "
                            "\"Quillox! Reverb\"); the options above override it"},
        {"--tail SECONDS", "renders the reverb tail after the input until it falls silent, at most 0..600 s "
                           "(e.g. 1.5s, 800ms); default 30. A tail cut at the bound fades out over 50 ms"},
        {"--no-tail", "stops with the input"},
        {"--block FRAMES", "frames per block handed to the plug-in: 1..65536; default 576"},
        {"--depth DEPTH", "the output's samples: 16, 24 or float; default: the input's (24 for 24- and 32-bit "
                          "integers, float for float, else 16). 16 from 16 is the player's own path"},
        {"--dither", "TPDF dither where a high-resolution render is written as 16 bits"},
        {"--dry SHARE", "level of the dry signal: 0..100 %; default 100 (the player's sound); 0 gives the "
                        "reverb alone"},
        {"--type TYPE", "the output's format when no extension names it (stdout, --outdir): wav, flac, aiff, "
                        "au, caf, w64, rf64, ogg, opus"},
        {"--outdir DIR", "renders each INPUT to DIR under its own name (its extension, or --type)"},
        {"-j, --jobs N", "with --outdir: renders N files at once: 1..256; default: the number of processors"},
        {"-n, --null", "renders without writing anything (for the summary, or timing)"},
        {"--no-clobber", "refuses to replace an existing output (exit 2)"},
        {"-q, --quiet", "shows no progress line"},
        {"--demo", "renders a built-in signal of hits and a chord, with the settings"},
        {"--analyze", "renders the impulse response of the settings and prints its RT60 (T30, Schroeder "
                      "integration), EDT and the nominal reverb time"},
        {"--plot FILE", "with --analyze: draws the energy decay curve into FILE as SVG"},
        {"--rate HZ", "with --analyze: sample rate in Hz: 1000..768000; default 44100"},
        {"-h, --help", "shows this"},
        {"--version", "shows the version"},
    };
    std::string help =
        "Reverberates audio files through the Quillox! Reverb plug-in.\n"
        "\n"
        "Usage: quillox [options] INPUT OUTPUT     any file libsndfile reads, mono or\n"
        "                                          stereo; OUTPUT's extension names its\n"
        "                                          format; - is stdin/stdout\n"
        "       quillox [options] --outdir DIR INPUT...\n"
        "       quillox [options] --null INPUT\n"
        "       quillox --demo [OUTPUT]            a built-in signal (quillox-demo.wav)\n"
        "       quillox --analyze [--plot FILE]    the decay of the settings\n"
        "\n"
        "Options (a repeated option takes its last value):\n";
    constexpr std::size_t Indent = 20, Width = 79;
    for (const HelpEntry& e : entries) {
        std::string line = std::string("  ") + e.names;
        std::string_view words = e.text;
        if (line.size() + 1 > Indent) {
            help += line + "\n";
            line.clear();
        }
        line.resize(Indent, ' ');
        std::size_t lineStart = Indent;
        while (!words.empty()) {
            std::size_t space = words.find(' ');
            std::string_view word = words.substr(0, space);
            if (line.size() > lineStart && line.size() + 1 + word.size() > Width) {
                help += line + "\n";
                line.assign(Indent, ' ');
            }
            if (line.size() > lineStart) line += ' ';
            line += word;
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
        }
        help += line + "\n";
    }
    return help;
}

// Checks that what went to stdout arrived: a full disk or a closed pipe
// must not pass for success.
int closeStandardOutput(int status) {
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
    int cause = errno;
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        cause = errno;
    }
    if (!failed) return status;
    std::fprintf(stderr, "quillox: stdout: cannot write: %s\n", std::strerror(cause));
    return status == 0 ? 1 : status;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"", "quillox"};
    app.failure_message([](const CLI::App*, const CLI::Error& e) { return "quillox: " + std::string(e.what()) + "\n"; });
    app.set_help_flag();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    bool help = false, version = false;
    app.add_flag("-h,--help", help);
    app.add_flag("--version", version);

    std::vector<std::string> files;
    app.add_option("FILES", files)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

    std::int32_t amount = 0, time = 0, lowpass = 0, gain = 0, quality = 0;
    auto* amountOpt = app.add_option("--amount", amount)->transform(knobValue(Knob::Amount))->type_name("LEVEL");
    auto* timeOpt = app.add_option("--time", time)->transform(knobValue(Knob::Time))->type_name("TIME");
    auto* lowpassOpt = app.add_option("--lowpass", lowpass)->transform(knobValue(Knob::Lowpass))->type_name("SHARE");
    auto* gainOpt = app.add_option("--gain", gain)->transform(knobValue(Knob::Gain))->type_name("SHARE");
    auto* qualityOpt = app.add_option("--quality", quality)->transform(readingValue(readQuality))->type_name("LEVEL");
    std::string settings;
    app.add_option("--settings", settings)->type_name("FILE");

    std::int32_t block = DefaultBlockFrames;
    app.add_option("--block", block)->transform(wholeValue(1, 65536))->type_name("FRAMES");
    double tailLength = DefaultTailSeconds;
    auto* tailOpt = app.add_option("--tail", tailLength)->transform(readingValue([](std::string_view text) {
        return readSeconds(text, MaxTailSeconds);
    }))->type_name("SECONDS");
    bool noTail = false;
    app.add_flag("--no-tail", noTail)->excludes(tailOpt);
    bool quiet = false;
    app.add_flag("-q,--quiet", quiet);
    std::string type, outdir;
    app.add_option("--type", type)->type_name("TYPE");
    auto* outdirOpt = app.add_option("--outdir", outdir)->type_name("DIR");
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    std::int32_t jobs = std::int32_t(std::clamp<long>(online, 1, MaxChildren));
    app.add_option("-j,--jobs", jobs)->transform(wholeValue(1, MaxChildren))->needs(outdirOpt)->type_name("N");
    std::string depthName;
    app.add_option("--depth", depthName)->type_name("DEPTH");
    bool dither = false;
    app.add_flag("--dither", dither);
    double dryPercent = 100;
    app.add_option("--dry", dryPercent)->transform(readingValue([](std::string_view text) {
        return readPercent(text, 0, 100);
    }))->type_name("SHARE");
    bool null = false, noClobber = false;
    auto* nullOpt = app.add_flag("-n,--null", null)->excludes(outdirOpt);
    app.add_flag("--no-clobber", noClobber);

    bool demo = false, analyzeMode = false;
    auto* demoOpt = app.add_flag("--demo", demo)->excludes(outdirOpt);
    auto* analyzeOpt = app.add_flag("--analyze", analyzeMode)->excludes(demoOpt)->excludes(outdirOpt)->excludes(nullOpt);
    std::string plot;
    app.add_option("--plot", plot)->needs(analyzeOpt)->type_name("FILE");
    std::int32_t rate = 44100;
    app.add_option("--rate", rate)->transform(wholeValue(1000, 768000))->needs(analyzeOpt)->type_name("HZ");

    try {
        app.parse(argc, argv);
        if (help) {
            std::fputs(helpText().c_str(), stdout);
            return closeStandardOutput(0);
        }
        if (version) {
            std::printf("quillox %s (%s)\n", QUILLOX_VERSION, winampDSPGetHeader()->description);
            return closeStandardOutput(0);
        }
        if (!type.empty()) formatForType(type, "--type");
        if (!depthName.empty() && depthName != "16" && depthName != "24" && depthName != "float")
            throw CLI::ValidationError("--depth: '" + depthName + "' is no depth: give 16, 24 or float");
        const std::size_t n = files.size();
        if (analyzeMode && n > 0) throw CLI::ValidationError("--analyze takes no files");
        if (demo && n > (null ? 0u : 1u)) throw CLI::ValidationError("--demo takes one file at most, the output");
        if (!outdir.empty() && n == 0) throw CLI::ValidationError("give the INPUT files after --outdir DIR");
        if (null && !demo && n != 1) throw CLI::ValidationError("--null takes one file, the INPUT");
        if (!demo && !analyzeMode && outdir.empty() && !null && n != 2)
            throw CLI::ValidationError("give INPUT and OUTPUT (see --help)");
        if (!null && outdir.empty() && n == 2 && isStandardStream(files[1]) && type.empty())
            throw CLI::ValidationError("writing to stdout needs --type (e.g. --type wav)");
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return 2;
    } catch (const HostError& e) {
        std::fprintf(stderr, "quillox: %s\n", e.what());
        return 2;
    }

    removePendingFilesOnSignals();
    int status = guarded([&] {
        Parameters p;
        if (!settings.empty())
            for (const std::string& w : readSettingsFile(settings, winampDSPGetHeader()->moduleAt(0)->description, p))
                std::fprintf(stderr, "quillox: warning: %s\n", w.c_str());
        if (amountOpt->count()) p.amount = amount;
        if (timeOpt->count()) p.time = time;
        if (lowpassOpt->count()) p.lowpass = lowpass;
        if (gainOpt->count()) p.gain = gain;
        if (qualityOpt->count()) p.quality = quality;
        if (analyzeMode) return analyze(p, rate, block, tailLength, plot);
        std::optional<Depth> depth;
        if (depthName == "16") depth = Depth::Pcm16;
        if (depthName == "24") depth = Depth::Pcm24;
        if (depthName == "float") depth = Depth::Float;
        const RenderOptions o{p, block, !noTail, tailLength, quiet, type, noClobber, null, depth, dither, dryPercent / 100};
        if (demo) return renderDemo(files.empty() ? "quillox-demo.wav" : files[0], o);
        if (!outdir.empty()) return renderBatch(files, outdir, o, jobs);
        return renderFile(files[0], null ? std::string() : files[1], o);
    });
    return closeStandardOutput(status);
}
