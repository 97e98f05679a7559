#include "host/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Frames per read and write: large enough that file I/O and the per-block
// call cost nothing next to the filters, small enough to stay in cache.
constexpr std::int64_t ChunkFrames = 1 << 15;

struct Meter {
    std::int32_t peak = 0;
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
    const std::int32_t block = module->blockFrames;
    const std::int64_t stride = module->channels == 1 ? 1 : 2;
    const std::int64_t chunk = std::max<std::int64_t>(1, ChunkFrames / block) * block;
    std::vector<std::int16_t> buffer(std::size_t(chunk * stride));
    RenderStats stats;
    Meter meter;

    // Input: whole chunks, processed block by block in place.
    const std::int16_t* tailStart = nullptr;  // silence already processed after the input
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
        for (std::int64_t at = 0; at < whole; at += block) module->process(module, buffer.data() + at * stride);
        if (const std::int64_t rest = got - whole; rest > 0) {
            std::int16_t* last = buffer.data() + whole * stride;
            if (tail.enabled) {
                // The rest of the block is the start of the tail's silence.
                std::memset(last + rest * stride, 0, std::size_t((block - rest) * stride) * sizeof(std::int16_t));
                module->process(module, last);
                tailStart = last + rest * stride;
                tailStartFrames = block - rest;
            } else {
                // A player's last, shorter block; the network has room for it.
                module->blockFrames = std::int32_t(rest);
                module->process(module, last);
                module->blockFrames = block;
            }
        }
        meter.add(buffer.data(), got * stride);
        sink(buffer.data(), got);
        stats.inputFrames += got;
        if (progress) progress(stats.inputFrames);
        if (got < chunk) break;
    }
    stats.outputFrames = stats.inputFrames;

    // Tail: silence in, until the output has been silent for a whole comb
    // line or the bound is reached. Silent frames are held back and written
    // only when sound follows them, so the output ends at its last sound.
    std::int64_t fed = 0;   // tail frames looked at
    std::int64_t held = 0;  // silent frames since the last sound, not written yet
    bool done = !tail.enabled || tail.maxFrames <= 0;
    auto take = [&](const std::int16_t* s, std::int64_t frames) {
        frames = std::min(frames, tail.maxFrames - fed);
        std::int64_t heldBefore = held, sound = -1, i = 0;
        for (; i < frames && held < SilentFramesToEndTail; ++i) {
            bool silent = true;
            for (std::int64_t c = 0; c < stride; ++c) silent &= s[i * stride + c] == 0;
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
        static constexpr std::int16_t silence[2 * 1024] = {};
        for (std::int64_t n; heldBefore > 0; heldBefore -= n) {
            n = std::min<std::int64_t>(heldBefore, 1024);
            sink(silence, n);
            stats.outputFrames += n;
        }
        meter.add(s, (sound + 1) * stride);
        sink(s, sound + 1);
        stats.outputFrames += sound + 1;
    };
    if (tailStart != nullptr && !done) take(tailStart, tailStartFrames);
    while (!done) {
        std::memset(buffer.data(), 0, buffer.size() * sizeof(std::int16_t));
        for (std::int64_t at = 0; at < chunk; at += block) module->process(module, buffer.data() + at * stride);
        for (std::int64_t at = 0; at < chunk && !done; at += block) take(buffer.data() + at * stride, block);
    }
    stats.peak = meter.peak;
    stats.clipped = meter.clipped;
    return stats;
}

double peakDecibels(std::int32_t peak) { return peak > 0 ? 20.0 * std::log10(peak / 32768.0) : -INFINITY; }
