// quillox_render MODULE WORKDIR OUTPUT
//
// Loads a copy of the plug-in module (dsp_quillox.dll on Windows,
// dsp_quillox.so elsewhere) from WORKDIR the way a player loads it, renders
// every shared case and writes all output samples, little-endian 16-bit, to
// OUTPUT; prints one line per case with its checksum. The Windows and the
// native outputs are compared byte for byte.
#include "render_cases.h"
#include "signals.h"  // checksum

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

using GetHeader = PluginHeader*(QX_CALL*)();

struct Loaded {
    HINSTANCE instance = nullptr;
    GetHeader getHeader = nullptr;
};

Loaded load(const fs::path& file) {
    Loaded m;
#if defined(_WIN32)
    HMODULE h = LoadLibraryA(file.string().c_str());
    if (h == nullptr) return m;
    m.instance = h;
    m.getHeader = reinterpret_cast<GetHeader>(reinterpret_cast<void*>(GetProcAddress(h, "winampDSPGetHeader")));
#else
    void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) return m;
    m.instance = static_cast<HINSTANCE>(h);
    m.getHeader = reinterpret_cast<GetHeader>(dlsym(h, "winampDSPGetHeader"));
#endif
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quillox_render MODULE WORKDIR OUTPUT\n");
        return 2;
    }
    const fs::path module = fs::absolute(argv[1]);
    const fs::path dir = fs::absolute(argv[2]);
    std::error_code error;
    fs::remove_all(dir, error);
    fs::create_directories(dir, error);
    const fs::path copy = dir / module.filename();
    if (!fs::copy_file(module, copy, error)) {
        std::fprintf(stderr, "cannot copy %s into %s\n", module.string().c_str(), dir.string().c_str());
        return 1;
    }
    Loaded m = load(copy);
    if (m.getHeader == nullptr) {
        std::fprintf(stderr, "cannot load %s or find winampDSPGetHeader\n", copy.string().c_str());
        return 1;
    }
    EffectModule* effect = m.getHeader()->moduleAt(0);
    std::FILE* out = std::fopen(argv[3], "wb");
    if (effect == nullptr || out == nullptr) {
        std::fprintf(stderr, "no module 0, or cannot write %s\n", argv[3]);
        return 1;
    }
    const std::string settingsFile = (dir / "plugin.ini").string();
    for (const RenderCase& c : renderCases()) {
        if (!writeSettingsFile(settingsFile, c.settings)) {
            std::fprintf(stderr, "cannot write %s\n", settingsFile.c_str());
            return 1;
        }
        std::vector<std::int16_t> samples = renderThroughModule(effect, m.instance, c);
        std::fwrite(samples.data(), sizeof samples[0], samples.size(), out);  // x86 on both sides: little-endian
        std::printf("%-32s %8zu %016" PRIx64 "\n", c.name, samples.size(), checksum(samples));
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
