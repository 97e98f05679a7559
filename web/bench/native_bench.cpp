// Nanoseconds per stereo frame of the native engine's float path, in
// 128-frame blocks as the browser runs it, for the baseline kernel form and
// the fastest this processor runs. Prints "baseline NS" and "fastest FORM NS".
// For web/bench/bench.mjs, which sets these beside the WebAssembly build's.
#include "reverb/engine.h"

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace {

constexpr std::int32_t Rate = 48000, Block = 128;

double nanosecondsPerFrame(KernelForm limit, std::int64_t frames) {
    ReverbEngine engine;
    engine.limitKernel(limit);
    engine.prepare({Rate, 2, Block});
    // The WebAssembly side's noise (page/engine-loop.js), sample for sample:
    // one generator through the left plane, then the right, so that the
    // network hears what it hears there.
    std::vector<float> planes[2];
    std::uint32_t seed = 1;
    for (std::vector<float>& plane : planes)
        for (std::int32_t i = 0; i < Block; ++i) {
            seed = seed * 1664525u + 1013904223u;
            plane.push_back(float(double(seed) / 4294967296.0 - 0.5));
        }
    std::vector<float> outL(Block), outR(Block);
    const float* in[2] = {planes[0].data(), planes[1].data()};
    float* out[2] = {outL.data(), outR.data()};
    const AudioFormat format{Rate, 2, Block};
    for (int i = 0; i < 2000; ++i) engine.process(format, in, out);  // warm
    const auto start = std::chrono::steady_clock::now();
    for (std::int64_t done = 0; done < frames; done += Block) engine.process(format, in, out);
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    engine.release();
    return ns / double(frames);
}

}  // namespace

int main(int argc, char** argv) {
    const std::int64_t frames = argc > 1 ? std::atoll(argv[1]) : 48000 * 60;
    std::printf("baseline %.3f\n", nanosecondsPerFrame(KernelForm::Baseline, frames));
    const KernelForm fastest = fastestKernelForm();
    const char* names[] = {"baseline", "avx2", "avx512"};
    std::printf("fastest %s %.3f\n", names[int(fastest)], nanosecondsPerFrame(KernelForm::Avx512, frames));
    return 0;
}
