#include "host/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Frames per read and write: large enough that file I/O and the per-block
// call cost nothing next to the filters, small enough to stay in cache.
constexpr std::int64_t ChunkFrames = 1 << 15;

// Below half a step of 24 bits a float sample counts as silence: it would
// be written as zero at 24 bits.
constexpr float SilentBelow = 1.0f / 16777216;

struct Meter16 {
    std::int32_t peak = 0;  // 0..32768
    std::int64_t clipped = 0;

    // Eight samples at a time: the lowest and highest sample and the hits
    // of either rail per lane, the hits gathered before a lane could hold
    // more than 16 bits' worth.
    void add(const std::int16_t* s, std::int64_t count) {
        typedef std::int16_t s8 __attribute__((vector_size(16)));
        s8 low = {}, high = {};
        std::int64_t i = 0;
        while (count - i >= 8) {
            s8 hits = {};
            for (int round = 0; round < 4096 && count - i >= 8; ++round, i += 8) {
                s8 v;
                std::memcpy(&v, s + i, sizeof v);
                low = v < low ? v : low;
                high = v > high ? v : high;
                hits -= (v == 32767) | (v == -32768);
            }
            for (int lane = 0; lane < 8; ++lane) clipped += hits[lane];
        }
        std::int32_t least = 0, most = 0;
        for (int lane = 0; lane < 8; ++lane) {
            least = std::min<std::int32_t>(least, low[lane]);
            most = std::max<std::int32_t>(most, high[lane]);
        }
        for (; i < count; ++i) {
            least = std::min<std::int32_t>(least, s[i]);
            most = std::max<std::int32_t>(most, s[i]);
            clipped += (s[i] == 32767) | (s[i] == -32768);
        }
        peak = std::max({peak, most, -least});
    }
};

// The player's path: 16-bit PCM in place through the module's entry point.
struct Path16 {
    using Sample = std::int16_t;
    EffectModule* module;
    Meter16 meter;

    void process(Sample* s, std::int32_t frames) {
        if (frames == module->blockFrames) return module->process(module, s);
        // A player's last, shorter block; the network has room for it.
        const std::int32_t block = module->blockFrames;
        module->blockFrames = frames;
        module->process(module, s);
        module->blockFrames = block;
    }
    static bool silent(Sample v) { return v == 0; }
    static Sample faded(Sample v, std::int64_t toBound, std::int64_t fade) {
        return Sample(std::int64_t(v) * toBound / fade);
    }
    void measure(const Sample* s, std::int64_t count) { meter.add(s, count); }
    double peak() const { return meter.peak / 32768.0; }
    std::int64_t clipped() const { return meter.clipped; }
};

// The engine's high-resolution path: float, full scale 1.0, through the
// module's engine, the interleaved chunk split into planes per block.
struct PathFloat {
    using Sample = float;
    EffectModule* module;
    std::vector<float> left, right;  // one block each

    void process(Sample* s, std::int32_t frames) {
        const AudioFormat format{module->sampleRate, module->channels, frames};
        if (module->channels == 1) {
            const float* in[1] = {s};
            float* out[1] = {s};
            return moduleEngine.process(format, in, out);
        }
        left.resize(std::size_t(frames));
        right.resize(std::size_t(frames));
        for (std::int32_t i = 0; i < frames; ++i) {
            left[std::size_t(i)] = s[2 * i];
            right[std::size_t(i)] = s[2 * i + 1];
        }
        float* planes[2] = {left.data(), right.data()};
        const float* in[2] = {left.data(), right.data()};
        moduleEngine.process(format, in, planes);
        for (std::int32_t i = 0; i < frames; ++i) {
            s[2 * i] = left[std::size_t(i)];
            s[2 * i + 1] = right[std::size_t(i)];
        }
    }
    static bool silent(Sample v) { return std::fabs(v) < SilentBelow; }
    static Sample faded(Sample v, std::int64_t toBound, std::int64_t fade) {
        return float(double(v) * double(toBound) / double(fade));
    }
    // What the sink makes of the samples is measured there (OutputSamples).
    void measure(const Sample*, std::int64_t) {}
    double peak() const { return 0; }
    std::int64_t clipped() const { return 0; }
};

// Streams `source` through `path` into `sink`; see renderStream.
template <class Path>
RenderStats streamThrough(Path& path, std::int32_t block, std::int64_t stride,
                          const std::function<std::int64_t(typename Path::Sample*, std::int64_t)>& source,
                          const std::function<void(const typename Path::Sample*, std::int64_t)>& sink,
                          const TailRule& tail, const Progress& progress) {
    using Sample = typename Path::Sample;
    const std::int64_t chunk = std::max<std::int64_t>(1, ChunkFrames / block) * block;
    std::vector<Sample> buffer(std::size_t(chunk * stride));
    RenderStats stats;

    // Input: whole chunks, processed block by block in place.
    const Sample* tailStart = nullptr;  // silence already processed after the input
    std::int64_t tailStartFrames = 0;
    for (;;) {
        std::int64_t got = 0;
        while (got < chunk) {
            std::int64_t n = source(buffer.data() + got * stride, chunk - got);
            if (n <= 0) break;
            got += n;
        }
        if (got == 0) break;
        const std::int64_t whole = got / block * block;
        for (std::int64_t at = 0; at < whole; at += block) path.process(buffer.data() + at * stride, block);
        if (const std::int64_t rest = got - whole; rest > 0) {
            Sample* last = buffer.data() + whole * stride;
            if (tail.enabled) {
                // The rest of the block is the start of the tail's silence.
                std::fill(last + rest * stride, last + block * stride, Sample(0));
                path.process(last, block);
                tailStart = last + rest * stride;
                tailStartFrames = block - rest;
            } else {
                path.process(last, std::int32_t(rest));
            }
        }
        path.measure(buffer.data(), got * stride);
        sink(buffer.data(), got);
        stats.inputFrames += got;
        if (progress) progress(stats.inputFrames, 0);
        if (got < chunk) break;
    }
    stats.outputFrames = stats.inputFrames;

    // Tail: silence in, until the output has been silent for a whole comb
    // line or the bound is reached. Silent frames are held back and written
    // only when sound follows them, so the output ends at its last sound.
    std::int64_t fed = 0;      // tail frames looked at
    std::int64_t held = 0;     // silent frames since the last sound, not written yet
    std::int64_t written = 0;  // tail frames written
    bool done = !tail.enabled || tail.maxFrames <= 0;
    // The frames a cut would fade wait here until the bound or the silence
    // has ended the tail.
    const std::int64_t fadeFrames = std::clamp<std::int64_t>(tail.fadeFrames, 0, tail.maxFrames);
    const std::int64_t fadeFrom = tail.maxFrames - fadeFrames;  // first tail frame of the fade
    std::vector<Sample> fading;
    if (!done) fading.reserve(std::size_t(fadeFrames * stride));
    auto emit = [&](const Sample* s, std::int64_t frames) {
        const std::int64_t direct = std::clamp<std::int64_t>(fadeFrom - written, 0, frames);
        if (direct > 0) {
            path.measure(s, direct * stride);
            sink(s, direct);
        }
        fading.insert(fading.end(), s + direct * stride, s + frames * stride);
        written += frames;
        stats.outputFrames += frames;
    };
    auto take = [&](const Sample* s, std::int64_t frames) {
        frames = std::min(frames, tail.maxFrames - fed);
        std::int64_t heldBefore = held, sound = -1, i = 0;
        for (; i < frames && held < SilentFramesToEndTail; ++i) {
            bool silent = true;
            for (std::int64_t c = 0; c < stride; ++c) silent &= Path::silent(s[i * stride + c]);
            if (silent) {
                ++held;
            } else {
                held = 0;
                sound = i;
            }
        }
        fed += i;
        done = fed >= tail.maxFrames || held >= SilentFramesToEndTail;
        if (sound < 0) return;
        static constexpr Sample silence[2 * 1024] = {};
        for (std::int64_t n; heldBefore > 0; heldBefore -= n) {
            n = std::min<std::int64_t>(heldBefore, 1024);
            emit(silence, n);
        }
        emit(s, sound + 1);
    };
    if (tailStart != nullptr && !done) take(tailStart, tailStartFrames);
    while (!done) {
        std::fill(buffer.begin(), buffer.end(), Sample(0));
        for (std::int64_t at = 0; at < chunk; at += block) path.process(buffer.data() + at * stride, block);
        for (std::int64_t at = 0; at < chunk && !done; at += block) take(buffer.data() + at * stride, block);
        if (progress) progress(stats.inputFrames, fed);
    }
    stats.tailCut = tail.enabled && tail.maxFrames > 0 && fed >= tail.maxFrames && held < SilentFramesToEndTail;
    if (stats.tailCut) {
        for (std::size_t j = 0; j < fading.size(); ++j) {
            const std::int64_t toBound = fadeFrames - std::int64_t(j) / stride;
            fading[j] = Path::faded(fading[j], toBound, fadeFrames);
        }
    }
    if (!fading.empty()) {
        path.measure(fading.data(), std::int64_t(fading.size()));
        sink(fading.data(), std::int64_t(fading.size()) / stride);
    }
    stats.peak = path.peak();
    stats.clipped = path.clipped();
    return stats;
}

}  // namespace

EffectModule* bindModule() {
    PluginHeader* header = winampDSPGetHeader();
    EffectModule* module = header->moduleAt(0);
    // No window and no instance of our own: the module is linked in.
    module->parentWindow = nullptr;
    module->dllInstance = nullptr;
    module->init(module);
    return module;
}

void applyParameters(const Parameters& p) { moduleEngine.parameters.setAll(p); }

void prepareModule(EffectModule* module, std::int32_t sampleRate, std::int32_t channels, std::int32_t blockFrames) {
    module->sampleRate = sampleRate;
    module->channels = channels;
    module->blockFrames = blockFrames;
    module->prepare(module);
}

RenderStats renderStream(EffectModule* module, const FrameSource& source, const FrameSink& sink, const TailRule& tail,
                         const Progress& progress) {
    Path16 path{module, {}};
    return streamThrough(path, module->blockFrames, module->channels == 1 ? 1 : 2, source, sink, tail, progress);
}

RenderStats renderStreamFloat(EffectModule* module, const FloatSource& source, const FloatSink& sink,
                              const TailRule& tail, const Progress& progress) {
    PathFloat path{module, {}, {}};
    return streamThrough(path, module->blockFrames, module->channels == 1 ? 1 : 2, source, sink, tail, progress);
}

void setDryLevel(double level) { moduleEngine.setDryLevel(level); }

double peakDecibels(double peak) { return peak > 0 ? 20.0 * std::log10(peak) : -INFINITY; }
