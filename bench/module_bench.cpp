// module_bench MODULE [ROUNDS]
//
// Times the loaded plug-in module (dsp_quillox.dll on Windows, under Wine
// here, or dsp_quillox.so) as a player drives it: the record's process on
// 576-frame stereo blocks at 44.1 kHz and high quality, the default
// settings. Prints the median over ROUNDS rounds (default 21) of the time
// per block and per frame; the last field is nanoseconds per frame, for
// bench/compare-dll. The same source builds on both sides, so the two
// builds run the same loop.
#include "render_cases.h"  // renderSignal

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using GetHeader = PluginHeader*(QX_CALL*)();

GetHeader load(const char* file) {
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(file);
    if (h == nullptr) return nullptr;
    return reinterpret_cast<GetHeader>(reinterpret_cast<void*>(GetProcAddress(h, "winampDSPGetHeader")));
#else
    void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return nullptr;
    return reinterpret_cast<GetHeader>(dlsym(h, "winampDSPGetHeader"));
#endif
}

constexpr int Rate = 44100, Frames = 576, BlocksPerRound = 4000;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: module_bench MODULE [ROUNDS]\n");
        return 2;
    }
    const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 21;
    GetHeader getHeader = load(argv[1]);
    EffectModule* module = getHeader != nullptr ? getHeader()->moduleAt(0) : nullptr;
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s or find its module\n", argv[1]);
        return 1;
    }
    module->sampleRate = Rate;
    module->channels = 2;
    module->blockFrames = Frames;
    module->prepare(module);

    // Two seconds of music-like material, cycled through block by block;
    // each block is copied in first, as a player hands over fresh samples.
    const std::vector<std::int16_t> source = renderSignal(2 * Rate, 2, Rate);
    std::vector<std::int16_t> block(std::size_t(Frames) * 2);
    const std::size_t blocksInSource = source.size() / block.size();
    std::size_t next = 0;
    auto runBlocks = [&](int count) {
        for (int b = 0; b < count; ++b) {
            std::memcpy(block.data(), source.data() + next * block.size(), block.size() * sizeof block[0]);
            next = (next + 1) % blocksInSource;
            module->process(module, block.data());
        }
    };
    runBlocks(BlocksPerRound);     // warm the caches and the clock
    std::vector<double> perBlock;  // nanoseconds
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        runBlocks(BlocksPerRound);
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        perBlock.push_back(spent.count() / BlocksPerRound);
    }
    std::sort(perBlock.begin(), perBlock.end());
    const double median = perBlock[perBlock.size() / 2];
    std::printf("%s: stereo, high quality, blocks of %d: median of %d rounds %.0f ns per block, ns per frame %.3f\n",
                argv[1], Frames, rounds, median, median / Frames);
    return 0;
}
