// The float path against the 16-bit path: the engine's two paths at equal
// block lengths (stereo and mono, high quality, 48 kHz). After the run the
// ratios are printed with the processor. (The LV2 plug-in's cost by run
// length is run_lengths'.)
//
//   float_bench [--benchmark_filter=...] [--benchmark_repetitions=...]
#include "bench_support.h"
#include "reverb/engine.h"
#include "signals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int Rate = 48000;
constexpr int SourceFrames = Rate;  // cycled through, block by block

std::map<std::pair<std::string, std::pair<int, int>>, double> nsPerFrame;  // (name, (channels, frames))

void perFrame(benchmark::State& state, int frames) {
    state.counters["ns/frame"] = benchmark::Counter(double(state.iterations()) * frames,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The next block of the source, copied in; the copy is part of every timed
// loop alike.
struct Planes {
    std::vector<float> source[2], block[2];
    std::vector<std::int16_t> pcmSource, pcm;
    std::size_t at = 0;
    int channels, frames;
    Planes(int channels_, int frames_) : channels(channels_), frames(frames_) {
        pcmSource = testSignal(SourceFrames, channels, Rate);
        pcm.resize(std::size_t(frames) * std::size_t(channels));
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < SourceFrames; ++i)
                source[c].push_back(float(pcmSource[std::size_t(i * channels + c)]) / 32768.0f);
            block[c].resize(std::size_t(frames));
        }
    }
    // From the start again where a whole block no longer fits.
    void rewind() {
        if (at + std::size_t(frames) > std::size_t(SourceFrames)) at = 0;
    }
    void advance() { at += std::size_t(frames); }
    float* const* nextFloat(float* (&planes)[2]) {
        rewind();
        for (int c = 0; c < channels; ++c) {
            std::copy_n(source[c].data() + at, frames, block[c].data());
            planes[c] = block[c].data();
        }
        advance();
        return planes;
    }
    std::int16_t* nextPcm() {
        rewind();
        std::copy_n(pcmSource.data() + at * std::size_t(channels), pcm.size(), pcm.data());
        advance();
        return pcm.data();
    }
};

void engineBench(benchmark::State& state, bool floats) {
    const int channels = int(state.range(0)), frames = int(state.range(1));
    TestEngine engine;
    engine.prepare(AudioFormat{Rate, channels, frames});
    Planes planes(channels, frames);
    const AudioFormat format{Rate, channels, frames};
    for (auto _ : state) {
        if (floats) {
            float* io[2] = {};
            planes.nextFloat(io);
            engine.process(format, io, io);
            benchmark::DoNotOptimize(io[0]);
        } else {
            std::int16_t* block = planes.nextPcm();
            engine.process(format, block);
            benchmark::DoNotOptimize(block);
        }
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}
void pcm16(benchmark::State& state) { engineBench(state, false); }
void floats(benchmark::State& state) { engineBench(state, true); }

void engineShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"ch", "frames"});
    for (int ch : {2, 1})
        for (int frames : {64, 1024, 4096}) b->Args({ch, frames});
}

BENCHMARK(pcm16)->Apply(engineShapes);
BENCHMARK(floats)->Apply(engineShapes);

// Each run's time per frame (the median when repeated).
void keep(const benchmark::BenchmarkReporter::Run& run, double seconds) {
    int ch = 0, frames = 0;
    if (std::sscanf(run.run_name.args.c_str(), "ch:%d/frames:%d", &ch, &frames) != 2) return;
    nsPerFrame[{run.run_name.function_name, {ch, frames}}] = seconds * 1e9 / frames;
}

}  // namespace

int main(int argc, char** argv) {
    if (!runBenchmarks(argc, argv, keep)) return 1;

    std::printf("\non %s, the %s form (goal: float/16-bit <= 1.15)\n", processor().c_str(),
                kernelFormName(fastestKernelForm()));
    for (int ch : {2, 1})
        for (int frames : {64, 1024, 4096}) {
            auto f = nsPerFrame.find({"floats", {ch, frames}}), p = nsPerFrame.find({"pcm16", {ch, frames}});
            if (f == nsPerFrame.end() || p == nsPerFrame.end()) continue;
            std::printf("ch:%d/frames:%-5d float %.2f ns/frame, 16-bit %.2f ns/frame: float/16-bit %.2f\n", ch, frames,
                        f->second, p->second, f->second / p->second);
        }
    return 0;
}
