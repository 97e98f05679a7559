#include "host/jobs.h"

#include "host/analyze.h"
#include "host/demo.h"
#include "host/input_file.h"
#include "host/output_file.h"
#include "host/pending_file.h"
#include "host/pipeline.h"
#include "host/render.h"
#include "host/report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <vector>

namespace {

constexpr double FadeSeconds = 0.05;  // a tail cut at its bound fades out over this

// Seconds to whole frames, rounded to nearest: the 0.05 s fade is 2205 frames at 44100 Hz and 2400
// at 48000 Hz.
std::int64_t tailFrames(double seconds, std::int32_t rate) { return std::llround(seconds * rate); }

// The output's format: --type, else the output's extension.
std::string outputType(const std::string& output, const RenderOptions& o) {
    return o.type.empty() ? extensionOf(output) : o.type;
}

// Whether the audio goes where the standard output does: "-", or a FIFO
// that is the standard output by another name (/dev/stdout on a pipe).
bool onStandardOutput(const std::string& output) {
    if (isStandardStream(output)) return true;
    struct stat named = {}, out = {};
    // Device and inode together identify a file, whatever name it goes by. A stat that fails, as
    // for an output that does not exist yet, counts as not being the standard output.
    return !output.empty() && stat(output.c_str(), &named) == 0 && S_ISFIFO(named.st_mode) &&
           fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

// Audio to render, readable in the form either path takes.
struct Source {
    FrameSource pcm16;
    FloatSource floating;
    Depth depth;  // what its samples call for
    std::int32_t rate, channels;
    std::int64_t totalFrames;                 // 0 when unknown
    const std::int64_t* beyond = nullptr;     // floating samples read beyond full scale, when counted
    const std::int64_t* nonFinite = nullptr;  // NaN and infinite samples read and replaced, when counted
    std::string name;                         // as messages name it
};

// Runs a step of a render, and names the file and the step when the
// library fails it: a thread that cannot start, memory that cannot be had.
template <class Step>
void named(const std::string& file, const char* step, Step run) {
    try {
        run();
    } catch (const std::bad_alloc&) {
        throw HostError(file + ": " + step + ": out of memory");
    } catch (const std::system_error& e) {
        throw HostError(file + ": " + step + ": " + e.code().message());
    }
}

// Reading, the reverb and writing each on a thread of their own; `input`
// and `output` as messages name them. Float samples that go to no output
// (--null) are converted all the same, into `unwritten`, for the summary.
template <class Sample>
RenderStats streamPiped(EffectModule* module, const std::function<std::int64_t(Sample*, std::int64_t)>& source,
                        OutputFile* out, OutputSamples& unwritten, std::int32_t channels, const TailRule& tail,
                        ProgressBar& bar, const std::string& input, const std::string& output) {
    std::optional<pipeline::ReadAhead<Sample>> reader;
    named(input, "cannot start the reader thread", [&] { reader.emplace(source, channels); });
    std::optional<pipeline::WriteBehind<Sample>> writer;
    if (out)
        named(output, "cannot start the writer thread", [&] {
            writer.emplace([out](const Sample* s, std::int64_t frames) { out->write(s, frames); }, channels);
        });
    auto read = [&](Sample* s, std::int64_t frames) { return (*reader)(s, frames); };
    auto write = [&](const Sample* s, std::int64_t frames) {
        if (writer)
            (*writer)(s, frames);
        else if constexpr (std::is_same_v<Sample, float>)
            unwritten.convert(s, frames * channels);
    };
    auto progress = [&](std::int64_t inputDone, std::int64_t tailDone) { bar.update(inputDone, tailDone); };
    RenderStats stats;
    named(input, "cannot render", [&] {
        if constexpr (std::is_same_v<Sample, float>)
            stats = renderStreamFloat(module, read, write, tail, progress);
        else
            stats = renderStream(module, read, write, tail, progress);
    });
    if (writer) writer->finish();
    return stats;
}

// Streams `in` through the plug-in into `output` (none with --null) and
// prints the summary under `name`. A 16-bit source rendered to 16 bits
// takes the player's own path; anything else the engine's float path.
// `mayReplace`: as checkOutputTarget found.
int render(const Source& in, const std::string& output, bool mayReplace, const std::string& name,
           const RenderOptions& o) {
    const Depth depth = o.depth.value_or(in.depth);
    const bool highResolution = in.depth != Depth::Pcm16 || depth != Depth::Pcm16;
    std::unique_ptr<OutputFile> out;
    if (!o.null) {
        // At most the input, its last block completed, and the tail.
        OutputLimits limits;
        if (in.totalFrames > 0)
            limits.maxFrames = in.totalFrames + o.block + (o.withTail ? tailFrames(o.tailSeconds, in.rate) : 0);
        out = std::make_unique<OutputFile>(output, outputType(output, o), in.rate, in.channels, !mayReplace, depth,
                                           o.depth.has_value(), o.dither, limits);
        if (o.dither && !(highResolution && out->dithers())) printWarning(name + ": " + DitherDoesNothing);
    }

    EffectModule* module = bindModule();
    named(in.name, "cannot prepare the reverb", [&] {
        applyParameters(o.p);
        prepareModule(module, in.rate, in.channels, o.block);
        setDryLevel(o.dry);
    });

    const TailRule tail{o.withTail, tailFrames(o.tailSeconds, in.rate), tailFrames(FadeSeconds, in.rate)};
    ProgressBar bar;
    bar.wanted = !o.quiet && isatty(STDERR_FILENO);
    bar.total = in.totalFrames > 0 ? in.totalFrames + (tail.enabled ? tail.maxFrames : 0) : 0;
    OutputSamples unwritten(depth, o.dither);
    RenderStats stats =
        highResolution
            ? streamPiped<float>(module, in.floating, out.get(), unwritten, in.channels, tail, bar, in.name, name)
            : streamPiped<std::int16_t>(module, in.pcm16, out.get(), unwritten, in.channels, tail, bar, in.name, name);
    bar.clear();
    if (out) out->commit();
    if (highResolution) {
        // What the file holds, at its depth.
        const OutputSamples& written = out ? out->written() : unwritten;
        stats.peak = written.peak();
        stats.clipped = written.clipped();
    }
    // With the audio on stdout the summary goes to stderr.
    printSummary(onStandardOutput(output) ? stderr : stdout, name, stats, in.rate, tail.maxFrames,
                 (out ? out->depth() : depth) == Depth::Float, in.beyond ? *in.beyond : 0,
                 in.nonFinite ? *in.nonFinite : 0);
    return 0;
}

}  // namespace

void checkOutputType(const std::string& output, const std::string& type) {
    if (isStandardStream(output)) return;
    const std::string extension = extensionOf(output);
    if (type.empty()) {
        // Called for its check alone; the format it returns is dropped.
        formatForType(extension, output);
    } else if (isKnownType(extension) && formatForType(extension, output) != formatForType(type, "--type")) {
        throw RefusedError(output + ": its extension names another format than --type " + type +
                           "; give a matching name, or leave out --type");
    }
}

int renderFile(const std::string& input, const std::string& output, const RenderOptions& o) {
    bool mayReplace = false;
    if (!o.null) {
        // These checks precede the opening of the input, so a refused request has read nothing.
        // With --null there is no target to check.
        checkOutputType(output, o.type);
        refuseSameFile(input, output);
        mayReplace = checkOutputTarget(output, o.existing);
    }
    return renderChecked(input, output, mayReplace, o);
}

int renderChecked(const std::string& input, const std::string& output, bool mayReplace, const RenderOptions& o) {
    InputFile in(input);
    Source source{[&](std::int16_t* s, std::int64_t frames) { return in.read(s, frames); },
                  [&](float* s, std::int64_t frames) { return in.read(s, frames); },
                  depthOf(in.info().format),
                  in.info().samplerate,
                  in.info().channels,
                  in.lengthKnown() ? in.info().frames : 0,
                  in.beyondFullScaleCount(),
                  in.nonFiniteCount(),
                  in.path()};
    const int status = render(source, output, mayReplace,
                              o.null                     ? in.path()
                              : isStandardStream(output) ? "stdout"
                                                         : output,
                              o);
    if (in.framesMissing() == 0) return status;
    // What there was is rendered and kept, but the input is not whole.
    printError(in.path() + ": input ends " + std::to_string(in.framesMissing()) + " frames early (header declares " +
               std::to_string(in.framesDeclared()) + ")");
    return 1;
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
    if (!o.null) checkOutputType(output, o.type);
    const bool mayReplace = !o.null && checkOutputTarget(output, o.existing, false);
    return render({pcm16, floating, Depth::Pcm16, DemoRate, DemoChannels, std::int64_t(signal.size() / DemoChannels),
                   nullptr, nullptr, "demo"},
                  output, mayReplace, o.null ? "demo" : output, o);
}

int analyzeSettings(const Parameters& p, std::int32_t rate, std::int32_t block, double tailLength,
                    const std::string& plot, Existing existing) {
    const bool mayReplace = !plot.empty() && checkOutputTarget(plot, existing, false);
    std::optional<TextFile> plotFile;  // opened first: what fails it fails before the work
    if (!plot.empty()) plotFile.emplace(plot, mayReplace);
    EffectModule* module = bindModule();
    bool cut = false;
    std::vector<double> response = impulseResponse(module, p, rate, block, tailFrames(tailLength, rate), &cut);
    DecayAnalysis d = analyzeDecay(response, rate, cut);
    DecayReport r = decayReport(d);
    if (cut)
        std::fprintf(stderr,
                     "quillox: warning: the response still sounds at --tail %g s; the decay below is of a cut "
                     "response and too short: give a longer --tail (at most 600)\n",
                     tailLength);

    const double nominal = timeSeconds(p.time());
    double shortest = INFINITY, longest = 0;
    for (int i = 0; i < combsPerQuality[p.quality()]; ++i) {
        shortest = std::min(shortest, double(combTimeFactors[i]) * nominal);
        longest = std::max(longest, double(combTimeFactors[i]) * nominal);
    }
    std::printf("impulse response at %d Hz: time %.2f s, lowpass %.1f %%, quality %s\n", rate, nominal,
                percent(p.lowpass()), qualityName(p.quality()));
    if (std::isfinite(r.fall60))
        std::printf("60 dB fall  %.2f s  measured on the decay curve, from the first reflection\n", r.fall60);
    else
        std::printf(cut ? "60 dB fall  not measured: the response was cut while it still sounded (the lines below "
                          "use its curve down to %.0f dB at most)\n"
                        : "60 dB fall  not measured: the decay curve ends at %.0f dB\n",
                    r.readableDb);
    // Each line extrapolated to 60 dB, with how straight the curve was over its range.
    auto fit = [](const char* name, const char* range, const DecayFit& f) {
        if (std::isfinite(f.seconds))
            std::printf("%-11s %.2f s  extrapolated from %s dB, r %.4f, non-linearity %.0f per mille\n", name,
                        f.seconds, range, f.r, f.nonLinearity());
        else
            std::printf("%-11s not measurable: the decay curve, as far as it can be used, does not span %s dB\n", name,
                        range);
    };
    fit("EDT", "0..-10", r.edt);
    fit("RT60 (T20)", "-5..-25", r.t20);
    fit("RT60 (T30)", "-5..-35", r.t30);
    if (r.curved)
        std::printf("curved      the decay is not one straight line in dB, so the extrapolations disagree: %s\n",
                    std::isfinite(r.fall60) ? "read the measured 60 dB fall against --time"
                                            : "give a longer --tail to measure the 60 dB fall");
    std::printf("nominal     %.2f s reverb time; the combs alone fall 60 dB in %.2f..%.2f s\n", nominal, shortest,
                longest);
    if (!plot.empty()) {
        char title[160];
        std::snprintf(title, sizeof title, "Energy decay: time %.2f s, lowpass %.1f %%, quality %s, %d Hz", nominal,
                      percent(p.lowpass()), qualityName(p.quality()), rate);
        plotFile->write(decayPlotSvg(d, r, title));
        std::printf("plot        %s\n", printable(plot).c_str());
    }
    return 0;
}
