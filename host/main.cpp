// quillox --demo [OUTPUT]: renders a built-in test signal through the
// plug-in's entry points, as a player would drive them, into a WAV file.
#include "plugin/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string moduleBesideProgram() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "dsp_quillox.so";
    std::string path(self, std::size_t(n));
    return path.substr(0, path.rfind('/') + 1) + "dsp_quillox.so";
}

void put32(std::FILE* f, std::uint32_t v) { unsigned char b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)}; std::fwrite(b, 1, 4, f); }
void put16(std::FILE* f, std::uint16_t v) { unsigned char b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)}; std::fwrite(b, 1, 2, f); }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--demo") != 0) {
        std::fprintf(stderr, "usage: quillox --demo [OUTPUT]\n");
        return 2;
    }
    const char* output = argc > 2 ? argv[2] : "quillox-demo.wav";
    std::string modulePath = moduleBesideProgram();
    void* library = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "quillox: cannot load %s: %s\n", modulePath.c_str(), dlerror());
        return 1;
    }
    auto getHeader = reinterpret_cast<PluginHeader* (*)()>(dlsym(library, "winampDSPGetHeader"));
    EffectModule* m = getHeader ? getHeader()->moduleAt(0) : nullptr;
    if (m == nullptr) {
        std::fprintf(stderr, "quillox: %s offers no module\n", modulePath.c_str());
        return 1;
    }
    const int rate = 44100, frames = rate * 6, block = 576;
    m->sampleRate = rate;
    m->channels = 2;
    m->blockFrames = block;
    m->init(m);
    m->prepare(m);

    // Plucked notes, then silence for the tail to ring out.
    std::vector<std::int16_t> s(std::size_t(frames) * 2, 0);
    const double notes[] = {220.0, 277.18, 329.63, 440.0};
    for (int n = 0; n < 4; ++n) {
        for (int i = 0; i < rate / 2; ++i) {
            double v = 12000.0 * std::exp(-6.0 * i / rate) * std::sin(2 * M_PI * notes[n] * i / rate);
            std::size_t at = std::size_t(n * rate / 2 + i) * 2;
            s[at] = s[at + 1] = std::int16_t(std::lround(v));
        }
    }
    for (std::size_t at = 0; at + block * 2 <= s.size(); at += block * 2) m->process(m, s.data() + at);

    std::FILE* f = std::fopen(output, "wb");
    if (f == nullptr) {
        std::perror(output);
        return 1;
    }
    std::uint32_t bytes = std::uint32_t(s.size() * 2);
    std::fwrite("RIFF", 1, 4, f); put32(f, 36 + bytes); std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16); put16(f, 1); put16(f, 2); put32(f, rate); put32(f, rate * 4); put16(f, 4); put16(f, 16);
    std::fwrite("data", 1, 4, f); put32(f, bytes);
    for (std::int16_t v : s) put16(f, std::uint16_t(v));
    if (std::fclose(f) != 0) {
        std::perror(output);
        return 1;
    }
    std::printf("wrote %s (6.0 s, 44100 Hz, stereo)\n", output);
    return 0;
}
