// The stereo plug-in's time per frame by run length, for one or more
// builds of the LV2 or LADSPA module loaded side by side in one process,
// and beside them other plug-ins as black boxes (their default controls,
// whatever ports they have fed as a host feeds them): LV2 ones named by URI,
// loaded through lilv, and LADSPA ones named by module and label: batches
// of runs of 16, 64, 1024 and 4096 frames, every plug-in and length in turn,
// many rounds; each figure is the fastest batch. On a shared machine the
// fastest of many interleaved batches moves far less than a mean, and
// plug-ins compared in one process meet the same load.
//
//   run_lengths [--rounds N] [--mono] [MODULE.so ...] [--ladspa PATH[:LABEL] ...] [--uri URI ...]
//
// MODULE.so is a build of our LV2 module, --ladspa PATH a build of our
// LADSPA module (quillox_ladspa.so), --ladspa PATH:LABEL another LADSPA
// plug-in (/usr/lib/ladspa/caps.so:PlateX2). --mono, wherever it stands,
// runs our builds' mono plug-in instead. Prints, for each plug-in, its name
// and where it was loaded from, ns per frame at each length, that against
// its 4096-frame runs, and the fixed cost of a run beyond its frames (the
// 16-frame run's time less 16 frames at the 4096-frame rate), with the
// processor.
#include "bench_support.h"
#include "ladspa_default.h"
#include "ports/port_table.h"
#include "signals.h"
#include "urid_map.h"

#include <dlfcn.h>
#include <ladspa.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr double Rate = 48000.0;
constexpr int Lengths[] = {16, 64, 1024, 4096};
constexpr int Longest = 4096;
constexpr int BatchFrames = 65536;  // frames per timed batch, at every length
constexpr int SourceFrames = 48000;

struct Plugin {
    std::string name;
    const LV2_Descriptor* descriptor = nullptr;
    const LADSPA_Descriptor* ladspa = nullptr;  // a LADSPA plug-in's, in place of descriptor
    void* handle = nullptr;                     // either's instance
    LilvInstance* instance = nullptr;           // when loaded through lilv
    double best[std::size(Lengths)];
};

// A LADSPA plug-in as named on the command line: a module and the label of
// one of its plug-ins, or none for a build of ours.
struct LadspaName {
    std::string path, label;
    bool ours;
};

// Refused before any timing, naming what could not be loaded and why.
[[noreturn]] void refuse(const std::string& what, const std::string& why) {
    std::fprintf(stderr, "run_lengths: %s: %s\n", what.c_str(), why.c_str());
    std::exit(2);
}

// The URID map, block-length options and worker a host hands over, for
// plug-ins that need them. Work is done at once, in the run that schedules it (with the default
// controls none is scheduled while the runs are timed).
struct HostFeatures {
    UridMap urids;
    std::int32_t longest = Longest, shortest = Lengths[0];
    LV2_Options_Option options[3] = {};
    LV2_Feature mapFeature{LV2_URID__map, &urids.map};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, options};
    LV2_Feature bounded{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    LilvInstance* working = nullptr;  // the instance whose work is scheduled
    LV2_Worker_Schedule schedule{
        this, [](LV2_Worker_Schedule_Handle h, std::uint32_t size, const void* data) {
            LilvInstance* instance = static_cast<HostFeatures*>(h)->working;
            auto* worker = instance == nullptr ? nullptr
                                               : static_cast<const LV2_Worker_Interface*>(
                                                     lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
            if (worker == nullptr) return LV2_WORKER_ERR_UNKNOWN;
            const LV2_Handle handle = lilv_instance_get_handle(instance);
            auto respond = [](LV2_Worker_Respond_Handle r, std::uint32_t n, const void* d) {
                auto* w = static_cast<LilvInstance*>(r);
                auto* wi = static_cast<const LV2_Worker_Interface*>(
                    lilv_instance_get_extension_data(w, LV2_WORKER__interface));
                return wi->work_response(lilv_instance_get_handle(w), n, d);
            };
            return worker->work(handle, respond, instance, size, data);
        }};
    LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
    const LV2_Feature* list[5] = {&mapFeature, &optionsFeature, &bounded, &workerFeature, nullptr};

    HostFeatures() {
        const LV2_URID atomInt = urids(LV2_ATOM__Int);
        options[0] = {LV2_OPTIONS_INSTANCE, 0,       urids(LV2_BUF_SIZE__maxBlockLength),
                      sizeof(std::int32_t), atomInt, &longest};
        options[1] = {LV2_OPTIONS_INSTANCE, 0,       urids(LV2_BUF_SIZE__minBlockLength),
                      sizeof(std::int32_t), atomInt, &shortest};
    }
};

// Buffers for whatever ports a plug-in has besides its audio: controls at
// their defaults, atom sequences empty, anything else silent.
struct PortBuffers {
    std::deque<float> controls;
    std::deque<std::vector<float>> other;
    std::deque<std::vector<LV2_Atom_Sequence>> atoms;
};

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200;
    bool mono = false;
    std::vector<Plugin> plugins;
    std::vector<std::string> uris;
    std::vector<const char*> modules;
    std::vector<LadspaName> ladspaNames;
    constexpr const char* Usage =
        "usage: run_lengths [--rounds N] [--mono] [MODULE.so ...] [--ladspa PATH[:LABEL] ...] [--uri URI ...]\n";
    constexpr const char* Options =
        "  MODULE.so            a build of our LV2 module (quillox.lv2/quillox.so)\n"
        "  --ladspa PATH        a build of our LADSPA module (quillox_ladspa.so)\n"
        "  --ladspa PATH:LABEL  another LADSPA plug-in: its module and label\n"
        "  --uri URI            another LV2 plug-in, installed where lilv looks\n"
        "  --mono               our builds' mono plug-ins in place of the stereo ones\n"
        "  --rounds N           batches of each plug-in at each length (200)\n";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            // A whole number and nothing after it: "5x" or "many" is refused,
            // not read as 5 or 0.
            const char* value = argv[++i];
            char* after = nullptr;
            const long n = std::strtol(value, &after, 10);
            if (after == value || *after != '\0' || n < 1 || n > 1000000)
                refuse(std::string("--rounds ") + value, "needs a whole number of batches, 1 to 1000000");
            rounds = int(n);
        } else if (std::strcmp(argv[i], "--mono") == 0) {
            mono = true;
        } else if (std::strcmp(argv[i], "--uri") == 0 && i + 1 < argc) {
            uris.emplace_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--ladspa") == 0 && i + 1 < argc) {
            // The label after the last colon of the file's name, not of a
            // folder's.
            const std::string name = argv[++i];
            const std::size_t colon = name.rfind(':'), slash = name.rfind('/');
            if (colon == std::string::npos || (slash != std::string::npos && colon < slash))
                ladspaNames.push_back({name, "", true});
            else
                ladspaNames.push_back({name.substr(0, colon), name.substr(colon + 1), false});
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(Usage, stdout);
            std::fputs(Options, stdout);
            return 0;
        } else if (std::strcmp(argv[i], "--rounds") == 0 || std::strcmp(argv[i], "--uri") == 0 ||
                   std::strcmp(argv[i], "--ladspa") == 0) {
            std::fprintf(stderr, "run_lengths: %s needs a value\n%s", argv[i], Usage);
            return 2;
        } else if (argv[i][0] == '-') {
            std::fprintf(stderr, "run_lengths: unknown option %s\n%s", argv[i], Usage);
            return 2;
        } else {
            modules.push_back(argv[i]);
        }
    }
    if (modules.empty() && ladspaNames.empty() && uris.empty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    // Loaded once every option is read: --mono picks the descriptor, wherever
    // it stands among the modules.
    for (const char* path : modules) {
        Plugin b;
        b.name = path;
        // A module loaded twice by one path is one module: each build needs
        // a path of its own.
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        auto entry =
            library == nullptr ? nullptr : reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"));
        if (entry == nullptr || (b.descriptor = entry(mono ? 1 : 0)) == nullptr)
            refuse(path, library == nullptr ? dlerror() : "no descriptor");
        plugins.push_back(b);
    }

    const int channels = mono ? 1 : 2;
    std::vector<float> source[2], in[2], out[2];
    for (int c = 0; c < 2; ++c) {
        source[c] = testPlane(SourceFrames, c);
        in[c].resize(Longest);
        out[c].resize(Longest);
    }
    // Default controls, as a host sets them from the description.
    static float controls[ControlCount];
    for (int k = 0; k < ControlCount; ++k) controls[k] = float(controlInfo(k).defaultValue);
    // Our builds, LV2 or LADSPA, are numbered as port_table.h has it.
    auto connectOurs = [&](auto connect) {
        for (int k = 0; k < ControlCount; ++k) connect(2 * channels + k, &controls[k]);
        for (int c = 0; c < channels; ++c) {
            connect(c, in[c].data());
            connect(channels + c, out[c].data());
        }
    };
    static const LV2_Feature* const none[] = {nullptr};
    for (Plugin& b : plugins) {
        b.handle = b.descriptor->instantiate(b.descriptor, Rate, "", none);
        if (b.handle == nullptr) refuse(b.name, "instantiate failed");
        connectOurs([&](int port, float* data) { b.descriptor->connect_port(b.handle, std::uint32_t(port), data); });
        b.descriptor->activate(b.handle);
    }

    PortBuffers buffers;
    for (const LadspaName& n : ladspaNames) {
        // A module named twice by one path is loaded once (two builds need
        // a path each); each plug-in named is an instance of its own.
        void* library = dlopen(n.path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) refuse(n.path, std::string("cannot be opened (") + dlerror() + ")");
        auto entry = reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
        if (entry == nullptr) refuse(n.path, "no ladspa_descriptor");
        const std::string label = n.ours ? (mono ? "quillox_mono" : "quillox_stereo") : n.label;
        const LADSPA_Descriptor* d = nullptr;
        for (unsigned long index = 0; (d = entry(index)) != nullptr; ++index)
            if (d->Label != nullptr && label == d->Label) break;
        if (d == nullptr)
            refuse(n.path, "no plug-in labelled \"" + label + "\"" +
                               (n.ours ? " (another module's plug-in is named PATH:LABEL)" : ""));
        const std::string name = std::string(d->Name != nullptr ? d->Name : "?") + " <" + n.path + ":" + label + ">";
        // Ours is numbered as port_table.h has it; a build that is not says
        // so here rather than timing with its controls on the wrong ports.
        if (n.ours && d->PortCount != std::uint32_t(2 * channels + ControlCount))
            refuse(name, "not numbered as our ports are (" + std::to_string(d->PortCount) + " ports)");
        LADSPA_Handle handle = d->instantiate(d, static_cast<unsigned long>(Rate));
        if (handle == nullptr) refuse(name, "instantiate failed");
        if (n.ours) {
            connectOurs(
                [&](int port, float* data) { d->connect_port(handle, static_cast<unsigned long>(port), data); });
        } else {
            // Audio inputs take the left plane then the right, audio outputs
            // likewise (a mono plug-in's the left alone); a third output gets
            // a plane of its own, as nothing reads it; a third input is
            // refused, as there is no third plane to feed it.
            int audioIn = 0, audioOut = 0;
            for (unsigned long p = 0; p < d->PortCount; ++p) {
                const LADSPA_PortDescriptor port = d->PortDescriptors[p];
                const std::string which =
                    "port " + std::to_string(p) + " (" +
                    (d->PortNames != nullptr && d->PortNames[p] != nullptr ? d->PortNames[p] : "?") + ")";
                const bool input = LADSPA_IS_PORT_INPUT(port);
                if (input == bool(LADSPA_IS_PORT_OUTPUT(port)) ||
                    bool(LADSPA_IS_PORT_AUDIO(port)) == bool(LADSPA_IS_PORT_CONTROL(port)))
                    refuse(name, which + " is not one of audio or control, input or output");
                float* data;
                if (LADSPA_IS_PORT_AUDIO(port) && input) {
                    if (audioIn == 2) refuse(name, "more than two audio inputs");
                    data = in[audioIn++].data();
                } else if (LADSPA_IS_PORT_AUDIO(port)) {
                    data = audioOut < 2 ? out[audioOut++].data() : buffers.other.emplace_back(Longest).data();
                } else if (input) {
                    float value;
                    if (const char* why = ladspaDefault(d->PortRangeHints[p], Rate, value)) refuse(name, which + ": " + why);
                    data = &buffers.controls.emplace_back(value);
                } else {
                    data = &buffers.controls.emplace_back(0.0f);
                }
                d->connect_port(handle, p, data);
            }
        }
        if (d->activate != nullptr) d->activate(handle);
        Plugin b;
        b.name = name;
        b.ladspa = d;
        b.handle = handle;
        plugins.push_back(b);
    }

    LilvWorld* world = uris.empty() ? nullptr : lilv_world_new();
    HostFeatures host;
    if (world != nullptr) lilv_world_load_all(world);
    for (const std::string& uri : uris) {
        LilvNode* name = lilv_new_uri(world, uri.c_str());
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), name);
        lilv_node_free(name);
        LilvInstance* instance = plugin == nullptr ? nullptr : lilv_plugin_instantiate(plugin, Rate, host.list);
        if (instance == nullptr) refuse(uri, plugin == nullptr ? "not installed" : "cannot be instantiated");
        LilvNode* audio = lilv_new_uri(world, LV2_CORE__AudioPort);
        LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
        LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
        LilvNode* atom = lilv_new_uri(world, LV2_ATOM__AtomPort);
        const std::uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
        int audioIn = 0, audioOut = 0;
        for (std::uint32_t p = 0; p < ports; ++p) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
            const bool isInput = lilv_port_is_a(plugin, port, input);
            void* data;
            if (lilv_port_is_a(plugin, port, audio)) {
                // A mono plug-in's input takes the left plane, its output the left.
                const int plane = isInput ? audioIn++ : audioOut++;
                data = (isInput ? in[plane < 1 ? 0 : 1] : out[plane < 1 ? 0 : 1]).data();
            } else if (lilv_port_is_a(plugin, port, control)) {
                buffers.controls.push_back(std::isnan(defaults[p]) ? 0.0f : defaults[p]);
                data = &buffers.controls.back();
            } else if (lilv_port_is_a(plugin, port, atom)) {
                auto& sequence = buffers.atoms.emplace_back(64);
                sequence[0].atom.size = isInput ? sizeof(LV2_Atom_Sequence_Body) : 63 * sizeof(LV2_Atom_Sequence);
                sequence[0].atom.type = host.urids(isInput ? LV2_ATOM__Sequence : LV2_ATOM__Chunk);
                data = sequence.data();
            } else {
                data = buffers.other.emplace_back(Longest).data();
            }
            lilv_instance_connect_port(instance, p, data);
        }
        for (LilvNode* n : {audio, control, input, atom}) lilv_node_free(n);
        host.working = instance;  // one worker for the one instance that asks
        lilv_instance_activate(instance);
        Plugin b;
        LilvNode* label = lilv_plugin_get_name(plugin);
        b.name = std::string(lilv_node_as_string(label)) + " <" + uri + ">";
        lilv_node_free(label);
        b.instance = instance;
        b.descriptor = lilv_instance_get_descriptor(instance);
        b.handle = lilv_instance_get_handle(instance);
        plugins.push_back(b);
    }
    for (Plugin& b : plugins) std::fill(std::begin(b.best), std::end(b.best), 1e300);

    std::size_t at = 0;
    for (int round = 0; round < rounds; ++round)
        for (std::size_t l = 0; l < std::size(Lengths); ++l)
            for (Plugin& b : plugins) {
                const int frames = Lengths[l];
                const auto start = std::chrono::steady_clock::now();
                for (int done = 0; done < BatchFrames; done += frames) {
                    // The next input, copied in as a host copies its buffers.
                    for (int c = 0; c < 2; ++c)
                        std::memcpy(in[c].data(), source[c].data() + at, sizeof(float) * std::size_t(frames));
                    at = at + 2 * std::size_t(frames) > SourceFrames ? 0 : at + std::size_t(frames);
                    // Taken alike in every run of a batch, so predicted: LV2
                    // and LADSPA plug-ins pay the same for their call.
                    if (b.ladspa != nullptr)
                        b.ladspa->run(b.handle, static_cast<unsigned long>(frames));
                    else
                        b.descriptor->run(b.handle, std::uint32_t(frames));
                }
                const double ns =
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
                b.best[l] = std::min(b.best[l], ns / BatchFrames);
            }

    std::printf("on %s, fastest of %d interleaved batches of %d frames, %s\n", processor().c_str(), rounds, BatchFrames,
                mono ? "mono" : "stereo");
    for (Plugin& b : plugins) {
        const double longRuns = b.best[std::size(Lengths) - 1];
        std::printf("%s\n", b.name.c_str());
        // The fixed cost only of short runs: in long ones it is lost in the
        // frames' noise.
        for (std::size_t l = 0; l < std::size(Lengths); ++l)
            std::printf(
                Lengths[l] < 1024
                    ? "  runs of %-4d %7.2f ns/frame  %.2f x the 4096-frame runs  %5.1f ns per run beyond its frames\n"
                    : "  runs of %-4d %7.2f ns/frame  %.2f x the 4096-frame runs\n",
                Lengths[l], b.best[l], b.best[l] / longRuns, (b.best[l] - longRuns) * Lengths[l]);
        if (b.instance != nullptr) {
            lilv_instance_deactivate(b.instance);
            lilv_instance_free(b.instance);
        } else if (b.ladspa != nullptr) {
            if (b.ladspa->deactivate != nullptr) b.ladspa->deactivate(b.handle);
            b.ladspa->cleanup(b.handle);
        } else {
            b.descriptor->deactivate(b.handle);
            b.descriptor->cleanup(b.handle);
        }
    }
    if (world != nullptr) lilv_world_free(world);
    return 0;
}
