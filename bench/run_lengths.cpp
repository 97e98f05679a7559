// The stereo LV2 plug-in's time per frame by run length, for one or more
// builds of the module loaded side by side in one process: batches of runs
// of 16, 64, 1024 and 4096 frames, every build and length in turn, many
// rounds; each figure is the fastest batch. On a shared machine the fastest
// of many interleaved batches moves far less than a mean, and builds
// compared in one process meet the same load.
//
//   run_lengths [--rounds N] MODULE.so [MODULE.so ...]
//
// Prints, for each build, ns per frame at each length and that against the
// 4096-frame runs, with the processor.
#include "bench_support.h"
#include "ports/port_table.h"
#include "signals.h"

#include <dlfcn.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr double Rate = 48000.0;
constexpr int Lengths[] = {16, 64, 1024, 4096};
constexpr int BatchFrames = 65536;  // frames per timed batch, at every length
constexpr int SourceFrames = 48000;

struct Build {
    std::string path;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    double best[std::size(Lengths)];
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    std::vector<Build> builds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            continue;
        }
        Build b;
        b.path = argv[i];
        // A module loaded twice by one path is one module: each build needs
        // a path of its own.
        void* library = dlopen(argv[i], RTLD_NOW | RTLD_LOCAL);
        auto entry =
            library == nullptr ? nullptr : reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        if (entry == nullptr || (b.descriptor = entry(0)) == nullptr) {
            std::fprintf(stderr, "run_lengths: %s: %s\n", argv[i], library == nullptr ? dlerror() : "no descriptor");
            return 2;
        }
        std::fill(std::begin(b.best), std::end(b.best), 1e300);
        builds.push_back(b);
    }
    if (builds.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: run_lengths [--rounds N] MODULE.so [MODULE.so ...]\n");
        return 2;
    }

    // Default controls, as a host sets them from the description.
    static float controls[ControlCount];
    for (int k = 0; k < ControlCount; ++k) controls[k] = float(controlInfo(k).defaultValue);
    std::vector<float> source[2], block[2];
    for (int c = 0; c < 2; ++c) {
        source[c] = testPlane(SourceFrames, c);
        block[c].resize(4096);
    }
    static const LV2_Feature* const none[] = {nullptr};
    for (Build& b : builds) {
        b.handle = b.descriptor->instantiate(b.descriptor, Rate, "", none);
        if (b.handle == nullptr) {
            std::fprintf(stderr, "run_lengths: %s: instantiate failed\n", b.path.c_str());
            return 2;
        }
        for (int k = 0; k < ControlCount; ++k) b.descriptor->connect_port(b.handle, std::uint32_t(4 + k), &controls[k]);
        for (int c = 0; c < 2; ++c) {
            b.descriptor->connect_port(b.handle, std::uint32_t(c), block[c].data());
            b.descriptor->connect_port(b.handle, std::uint32_t(2 + c), block[c].data());
        }
        b.descriptor->activate(b.handle);
    }

    std::size_t at = 0;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t l = 0; l < std::size(Lengths); ++l)
            for (Build& b : builds) {
                const int frames = Lengths[l];
                const auto start = std::chrono::steady_clock::now();
                for (int done = 0; done < BatchFrames; done += frames) {
                    // The next input, copied in as a host copies its buffers.
                    for (int c = 0; c < 2; ++c)
                        std::memcpy(block[c].data(), source[c].data() + at, sizeof(float) * std::size_t(frames));
                    at = at + 2 * std::size_t(frames) > SourceFrames ? 0 : at + std::size_t(frames);
                    b.descriptor->run(b.handle, std::uint32_t(frames));
                }
                const double ns =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                b.best[l] = std::min(b.best[l], ns / BatchFrames);
            }

    std::printf("on %s, fastest of %d interleaved batches of %d frames\n", processor().c_str(), rounds, BatchFrames);
    for (Build& b : builds) {
        std::printf("%s\n", b.path.c_str());
        for (std::size_t l = 0; l < std::size(Lengths); ++l)
            std::printf("  runs of %-4d %6.2f ns/frame  %.2f x the 4096-frame runs\n", Lengths[l], b.best[l],
                        b.best[l] / b.best[std::size(Lengths) - 1]);
        b.descriptor->deactivate(b.handle);
        b.descriptor->cleanup(b.handle);
    }
    return 0;
}
