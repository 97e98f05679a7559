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
    std::vector<float> left(Block), right(Block);
    std::uint32_t seed = 1;
    for (std::int32_t i = 0; i < Block; ++i) {
        seed = seed * 1664525u + 1013904223u;
        left[i] = float(std::int32_t(seed >> 8) - (1 << 23)) / float(1 << 24);
        right[i] = -left[i];
    }
    std::vector<float> outL(Block), outR(Block);
    const float* in[2] = {left.data(), right.data()};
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
