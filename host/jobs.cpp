#include "host/jobs.h"

#include "host/analyze.h"
#include "host/demo.h"
#include "host/input_file.h"
#include "host/output_file.h"
#include "host/pending_file.h"
#include "host/pipeline.h"
#include "host/render.h"
#include "host/report.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <type_traits>
#include <vector>

namespace {

constexpr double FadeSeconds = 0.05;  // a tail cut at its bound fades out over this

std::int64_t tailFrames(double seconds, std::int32_t rate) { return std::llround(seconds * rate); }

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
    }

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
                 (out ? out->depth() : depth) == Depth::Float, in.beyond ? *in.beyond : 0);
    return 0;
}

}  // namespace

int renderFile(const std::string& input, const std::string& output, const RenderOptions& o) {
    bool mayReplace = false;
    if (!o.null) {
        refuseSameFile(input, output);
        mayReplace = checkOutputTarget(output, o.existing);
    }
    InputFile in(input);
    Source source{[&](std::int16_t* s, std::int64_t frames) { return in.read(s, frames); },
                  [&](float* s, std::int64_t frames) { return in.read(s, frames); },
                  depthOf(in.info().format),
                  in.info().samplerate,
                  in.info().channels,
                  in.lengthKnown() ? in.info().frames : 0,
                  in.beyondFullScaleCount()};
    return render(source, output, mayReplace, o.null ? in.path() : isStandardStream(output) ? "stdout" : output, o);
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
    const bool mayReplace = !o.null && checkOutputTarget(output, o.existing);
    return render({pcm16, floating, Depth::Pcm16, DemoRate, DemoChannels, std::int64_t(signal.size() / DemoChannels)},
                  output, mayReplace, o.null ? "demo" : output, o);
}

int analyzeSettings(const Parameters& p, std::int32_t rate, std::int32_t block, double tailLength,
                    const std::string& plot, Existing existing) {
    const bool mayReplace = !plot.empty() && checkOutputTarget(plot, existing);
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
        writeTextFile(plot, decayPlotSvg(d, title), mayReplace);
        std::printf("plot        %s\n", plot.c_str());
    }
    return 0;
}
