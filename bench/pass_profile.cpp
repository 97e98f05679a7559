// A vector kernel's passes timed one by one at high quality, stereo, in
// pieces of 576 frames, and the whole piece: where the kernel's time goes.
// The kernel's body is compiled into this program as its own form, with the
// flags of the engine's AVX2 form (pass_profile) or of its AVX-512 form
// (pass_profile_avx512); run the latter only where that form runs.
//
//   pass_profile [--benchmark_filter=...] [--benchmark_repetitions=...]
#define QX_KERNEL profiledKernel
#include "reverb/kernel_body.h"

#include "reverb/engine.h"
#include "signals.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace profiledKernel;

constexpr int Frames = 576;

// An engine prepared for stereo pieces of `Frames`, lent out as a network
// whose lines, cells and gains are the engine's own.
struct Setup {
    TestEngine engine{{44100, 2, Frames}};
    DelayNetwork network = engine.network();  // the same cells and buffers
    std::vector<std::int16_t> block = testSignal(Frames, 2);
    Piece piece{block.data(), {}, {}, false, Frames, 1.0, nullptr, 0, 0.0f};
};

void combs(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        combPass<6>(s.network, StereoPcm{s.block.data()}, Frames);
        benchmark::ClobberMemory();
    }
}

void allpasses(benchmark::State& state) {
    Setup s;
    combPass<6>(s.network, StereoPcm{s.block.data()}, Frames);
    for (auto _ : state) {
        allpassPass(s.network, 5, Frames);
        benchmark::ClobberMemory();
    }
}

void output(benchmark::State& state) {
    Setup s;
    const Gains g{s.network.read.wetGain, s.network.read.outputGain, 1.0};
    for (auto _ : state) {
        outputFor<StereoPcm, false>(s.piece, s.network.wet, g);
        benchmark::ClobberMemory();
    }
}

void piece(benchmark::State& state) {
    Setup s;
    for (auto _ : state) {
        reverbPiece(s.network, s.engine.parameters, s.piece);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(combs);
BENCHMARK(allpasses);
BENCHMARK(output);
BENCHMARK(piece);

}  // namespace

BENCHMARK_MAIN();
