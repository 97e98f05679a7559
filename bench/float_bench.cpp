// The float path against the 16-bit path, and the LV2 plug-in's cost per
// frame against its run length: the engine's two paths at equal block
// lengths (stereo and mono, high quality, 48 kHz), and the stereo LV2
// plug-in loaded as a host loads it, in runs of 16 to 4096 frames. After the
// run the ratios are printed with the processor.
//
//   float_bench [--benchmark_filter=...] [--benchmark_repetitions=...]
#include "loaded_plugin.h"
#include "reverb/engine.h"
#include "signals.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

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
    void advance() { at = at + std::size_t(frames) > std::size_t(SourceFrames) ? 0 : at + std::size_t(frames); }
    float* const* nextFloat(float* (&planes)[2]) {
        for (int c = 0; c < channels; ++c) {
            std::copy_n(source[c].data() + at, frames, block[c].data());
            planes[c] = block[c].data();
        }
        advance();
        return planes;
    }
    std::int16_t* nextPcm() {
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

// The stereo plug-in with its default controls, prepared as for a host that
// states no maximum block length.
void lv2(benchmark::State& state) {
    const int frames = int(state.range(1));
    LoadedPlugin plugin(Kind{Format::Lv2, 2, "LV2 stereo"}, nullptr, Rate);
    float controls[ControlCount] = {-30.0f, 8.46875f, 30.517578125f, 81.158447265625f, 2.0f, 100.0f};
    for (int k = 0; k < ControlCount; ++k) plugin.connectControl(k, &controls[k]);
    plugin.activate();
    Planes planes(2, frames);
    for (auto _ : state) {
        float* io[2] = {};
        planes.nextFloat(io);
        for (int c = 0; c < 2; ++c) plugin.connectAudio(c, io[c], io[c]);
        plugin.run(std::uint32_t(frames));
        benchmark::DoNotOptimize(io[0]);
        benchmark::ClobberMemory();
    }
    perFrame(state, frames);
}

void engineShapes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"ch", "frames"});
    for (int ch : {2, 1})
        for (int frames : {64, 1024, 4096}) b->Args({ch, frames});
}

BENCHMARK(pcm16)->Apply(engineShapes);
BENCHMARK(floats)->Apply(engineShapes);
BENCHMARK(lv2)->ArgNames({"ch", "frames"})->Args({2, 16})->Args({2, 64})->Args({2, 1024})->Args({2, 4096});

// Keeps each run's time per frame (the median when repeated).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
            int ch = 0, frames = 0;
            if (std::sscanf(run.run_name.args.c_str(), "ch:%d/frames:%d", &ch, &frames) != 2) continue;
            double seconds = run.real_accumulated_time / double(run.iterations);
            if (run.run_type == Run::RT_Aggregate) seconds = run.GetAdjustedRealTime() * 1e-9;
            nsPerFrame[{run.run_name.function_name, {ch, frames}}] = seconds * 1e9 / frames;
        }
    }
};

std::string processor() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
    return "unknown processor";
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    static const char* const formNames[KernelFormCount] = {"baseline", "AVX2", "AVX-512"};
    std::printf("\non %s, the %s form (goals: float/16-bit <= 1.15; LV2 64/4096 <= 1.15, 16/4096 <= 1.4)\n",
                processor().c_str(), formNames[int(fastestKernelForm())]);
    for (int ch : {2, 1})
        for (int frames : {64, 1024, 4096}) {
            auto f = nsPerFrame.find({"floats", {ch, frames}}), p = nsPerFrame.find({"pcm16", {ch, frames}});
            if (f == nsPerFrame.end() || p == nsPerFrame.end()) continue;
            std::printf("ch:%d/frames:%-5d float %.2f ns/frame, 16-bit %.2f ns/frame: float/16-bit %.2f\n", ch, frames,
                        f->second, p->second, f->second / p->second);
        }
    auto longest = nsPerFrame.find({"lv2", {2, 4096}});
    if (longest != nsPerFrame.end())
        for (int frames : {16, 64, 1024, 4096})
            if (auto r = nsPerFrame.find({"lv2", {2, frames}}); r != nsPerFrame.end())
                std::printf("LV2 stereo, runs of %-4d %.2f ns/frame: %.2f x the 4096-frame runs\n", frames, r->second,
                            r->second / longest->second);
    return 0;
}
