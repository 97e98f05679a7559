// Block processing through the module record, side by side with the literal
// reference (tests/reference_reverb.h) and the floor: the six comb-state
// recurrences alone, which no exact schedule can avoid. After the run the
// ratios literal/ours and ours/floor are printed per configuration.
//
//   process_bench [--benchmark_filter=...] [--benchmark_min_time=...]
#include "bench_support.h"
#include "plugin/module.h"
#include "reference_reverb.h"
#include "reverb/network.h"
#include "signals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace {

constexpr int Rate = 44100;
constexpr int SourceFrames = 2 * Rate;  // cycled through, block by block

using Key = std::tuple<int, int, int>;                                           // quality, channels, frames
// Filled by keep while the runs are reported and read by main once they are over. The floor's keys
// hold 0 for the channels, so a lookup there needs {q, 0, frames}.
std::map<Key, double> oursTime, baselineTime, avx2Time, literalTime, floorTime;  // seconds per block

// Samples per frame in an interleaved block; any channel count but 1 is laid out as two.
int strideOf(int channels) { return channels == 1 ? 1 : 2; }

// The next block of the source, copied into `block`; the copy is part of
// every timed loop alike.
struct BlockFeed {
    std::vector<std::int16_t> source, block;
    // Counted in samples, not frames: a stereo block of 576 frames moves it by 1152.
    std::size_t at = 0;
    BlockFeed(int channels, int frames)
        : source(testSignal(SourceFrames, strideOf(channels))), block(std::size_t(frames) * strideOf(channels)) {}
    std::int16_t* next() {
        // Starts over where a whole block no longer fits, so the copy never reads past the source.
        // In stereo, 176400 samples hold 153 blocks of 1152, and the last 144 samples go unused.
        if (at + block.size() > source.size()) at = 0;
        std::memcpy(block.data(), source.data() + at, block.size() * sizeof(std::int16_t));
        at += block.size();
        return block.data();
    }
};

void finish(benchmark::State& state, int frames) {
    // The total of frames over all iterations; kIsRate makes the library divide it by the run's
    // time.
    state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * frames, benchmark::Counter::kIsRate);
}

void ours(benchmark::State& state, KernelForm limit) {
    const int quality = int(state.range(0)), channels = int(state.range(1)), frames = int(state.range(2));
    // moduleEngine outlives a single run, so each run sets parameters, format and kernel limit
    // anew instead of inheriting those of the run before. The defaults come first, as the quality
    // set further down must stand.
    restoreDefaults(moduleEngine.parameters);
    EffectModule* module = moduleAt(0);
    module->sampleRate = Rate;
    module->channels = channels;
    module->blockFrames = frames;
    // The baseline is the form a processor without AVX2 runs, AVX2 the form
    // one without AVX-512 runs.
    moduleEngine.limitKernel(limit);
    module->prepare(module);
    moduleEngine.parameters.set(Parameter::Quality, quality);
    BlockFeed feed(channels, frames);
    for (auto _ : state) {
        std::int16_t* block = feed.next();
        module->process(module, block);
        benchmark::DoNotOptimize(block);
        // Makes the compiler treat the block as read and changed here, so that no iteration's
        // writes can be dropped.
        benchmark::ClobberMemory();
    }
    finish(state, frames);
}

// Takes its blocks from the same feed and ends each iteration as `ours` does, so that the two
// times differ by the processing alone.
void literal(benchmark::State& state) {
    const int quality = int(state.range(0)), channels = int(state.range(1)), frames = int(state.range(2));
    ReferenceReverb ref;
    ref.channels = channels;
    ref.blockFrames = frames;
    ref.quality = quality;
    ref.prepare();
    BlockFeed feed(channels, frames);
    for (auto _ : state) {
        std::int16_t* block = feed.next();
        ref.process(block, frames);
        benchmark::DoNotOptimize(block);
        benchmark::ClobberMemory();
    }
    finish(state, frames);
}

// Per frame, each running comb's state becomes state x damping + delayed
// cell: a multiply then an add in double, one chain per comb. Nothing else.
template <int Combs>
void floorChains(benchmark::State& state, int frames) {
    std::vector<std::int16_t> signal = testSignal(frames, Combs);
    // One value per comb and frame: comb c at frame i reads lines[i * Combs + c].
    std::vector<float> lines(signal.begin(), signal.end());  // frame-major, as cells are read
    // Carried over from one iteration to the next, so the chain of dependent steps is never cut at
    // a block's start.
    double s[Combs] = {};
    double damping[Combs];
    // From about 0.305 for the first comb to 0.355 for a sixth: all below 1, so the states stay
    // bounded however many iterations run.
    for (int c = 0; c < Combs; ++c) damping[c] = double(float(5000.0 / 16384.0)) + 0.01 * c;
    for (auto _ : state) {
        const float* d = lines.data();
        // Within a comb each frame waits for the one before it; the combs do not depend on each
        // other and may be computed side by side.
        for (int i = 0; i < frames; ++i, d += Combs)
            for (int c = 0; c < Combs; ++c) s[c] = s[c] * damping[c] + double(d[c]);
        benchmark::DoNotOptimize(s);
    }
}

void floorLoop(benchmark::State& state) {
    const int quality = int(state.range(0)), frames = int(state.range(2));
    // The comb count is a template argument, so the inner loop's length is fixed at compile time;
    // a count other than 2 or 4 runs as six.
    switch (combsPerQuality[quality]) {
        case 2: floorChains<2>(state, frames); break;
        case 4: floorChains<4>(state, frames); break;
        default: floorChains<6>(state, frames); break;
    }
    finish(state, frames);
}

void configurations(benchmark::internal::Benchmark* b) {
    b->ArgNames({"q", "ch", "frames"});
    for (int q : {2, 1, 0})
        for (int ch : {2, 1})
            for (int frames : {576, 64, 4096}) b->Args({q, ch, frames});
}

// The floor does not depend on the channels. The 0 in their place keeps the arguments in the shape
// keep parses, as in q:2/ch:0/frames:576.
void floorConfigurations(benchmark::internal::Benchmark* b) {
    b->ArgNames({"q", "ch", "frames"});
    for (int q : {2, 1, 0})
        for (int frames : {576, 64, 4096}) b->Args({q, 0, frames});
}

void fastest(benchmark::State& state) { ours(state, KernelForm::Avx512); }
void avx2(benchmark::State& state) { ours(state, KernelForm::Avx2); }
void baseline(benchmark::State& state) { ours(state, KernelForm::Baseline); }

// The names given here and the argument names are what keep goes by; change them together with it.
BENCHMARK(fastest)->Name("process")->Apply(configurations);
BENCHMARK(baseline)->Name("baseline")->ArgNames({"q", "ch", "frames"})->Args({2, 2, 576})->Args({2, 1, 576});
BENCHMARK(avx2)->Name("avx2")->ArgNames({"q", "ch", "frames"})->Args({2, 2, 576})->Args({2, 1, 576});
BENCHMARK(literal)->Name("literal")->Apply(configurations);
BENCHMARK(floorLoop)->Name("floor")->Apply(floorConfigurations);

// Each run's time per block (the median when repeated), for the ratios.
void keep(const benchmark::BenchmarkReporter::Run& run, double seconds) {
    const std::string name = run.run_name.function_name;
    int q = 0, ch = 0, frames = 0;
    if (std::sscanf(run.run_name.args.c_str(), "q:%d/ch:%d/frames:%d", &q, &ch, &frames) != 3) return;
    // Any name not listed lands in the floor's table, so a further benchmark needs a branch of its
    // own.
    std::map<Key, double>& table = name == "process"    ? oursTime
                                   : name == "baseline" ? baselineTime
                                   : name == "avx2"     ? avx2Time
                                   : name == "literal"  ? literalTime
                                                        : floorTime;
    // A later report for the same key replaces the earlier one; of a repeated run the median is
    // reported last and stays.
    table[{q, ch, frames}] = seconds;
}

}  // namespace

int main(int argc, char** argv) {
    if (!runBenchmarks(argc, argv, keep)) return 1;

    const std::string cpu = processor();
    std::printf("\nratios on %s (goal at q:2/ch:2/frames:576: literal/ours >= 4, ours/floor <= 2.5)\n", cpu.c_str());
    std::printf("%-26s %13s %11s\n", "configuration", "literal/ours", "ours/floor");
    // In key order, so low quality, mono and short blocks come first, unlike the order of the
    // runs. A ratio whose other side was filtered out prints as "-".
    for (const auto& [key, mine] : oursTime) {
        auto [q, ch, frames] = key;
        char name[64], lit[32] = "-", flo[32] = "-";
        std::snprintf(name, sizeof name, "q:%d/ch:%d/frames:%d", q, ch, frames);
        if (auto it = literalTime.find(key); it != literalTime.end())
            std::snprintf(lit, sizeof lit, "%.2f", it->second / mine);
        // Inverted against the other ratio: here lower is better. Times of 12, 3 and 1.5
        // microseconds for literal, ours and floor would print 4.00 and 2.00.
        if (auto it = floorTime.find({q, 0, frames}); it != floorTime.end())
            std::snprintf(flo, sizeof flo, "%.2f", mine / it->second);
        std::printf("%-26s %13s %11s\n", name, lit, flo);
    }
    // The lower forms, as far as this processor runs them.
    const std::pair<const char*, const std::map<Key, double>*> lower[] = {{"baseline (SSE2)", &baselineTime},
                                                                          {"AVX2", &avx2Time}};
    for (auto [form, times] : lower) {
        for (const auto& [key, time] : *times) {
            auto [q, ch, frames] = key;
            auto lit = literalTime.find(key), mine = oursTime.find(key);
            auto flo = floorTime.find({q, 0, frames});
            // Both times are needed for the line's ratios; a missing floor only leaves a "-".
            if (lit == literalTime.end() || mine == oursTime.end()) continue;
            char floorRatio[32] = "-";
            if (flo != floorTime.end()) std::snprintf(floorRatio, sizeof floorRatio, "%.2f", time / flo->second);
            // A form/fastest of 2.00 means that this form takes twice the time of the "process"
            // run at the same configuration.
            std::printf("%s form at q:%d/ch:%d/frames:%d on %s: literal/form %.2f, form/floor %s, form/fastest %.2f\n",
                        form, q, ch, frames, cpu.c_str(), lit->second / time, floorRatio, time / mine->second);
        }
    }
    std::printf("fastest form on %s: %s\n", cpu.c_str(), kernelFormName(fastestKernelForm()));
    return 0;
}
