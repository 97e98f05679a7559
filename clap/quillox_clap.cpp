// The CLAP entry point: one factory with two plug-ins, stereo and mono, over
// PortInstance, with the LV2 plug-ins' controls from the port table as
// parameters (ids 0..5 in port order: amount, time, lowpass, gain, quality,
// dry). A run is cut at each parameter event's frame, so that a change lands
// on its frame. Hosts bypass CLAP plug-ins themselves.
//
// The plug-in ids are what sessions store: they never change.
#include "ports/plugin_names.h"
#include "ports/control_set.h"
#include "ports/port_instance.h"

#include <clap/entry.h>
#include <clap/events.h>
#include <clap/ext/audio-ports.h>
#include <clap/ext/latency.h>
#include <clap/ext/params.h>
#include <clap/ext/state.h>
#include <clap/plugin-factory.h>
#include <clap/plugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

// CLAP 1.1's tail extension (clap/ext/tail.h), which the copy of the
// headers in DPF 1.6 leaves out. [main-thread, audio-thread]: frames.
constexpr char ClapExtTail[] = "clap.tail";
struct ClapPluginTail {
    std::uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};

const char* stereoFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_REVERB,
                                CLAP_PLUGIN_FEATURE_STEREO, nullptr};
const char* monoFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_REVERB, CLAP_PLUGIN_FEATURE_MONO,
                              nullptr};

// In the order of ports/plugin_names.h: stereo, then mono.
constexpr clap_plugin_descriptor_t descriptors[] = {
    {
        /* clap_version */ CLAP_VERSION_INIT,
        /* id           */ "org.quillox.reverb-stereo",
        /* name         */ pluginNames[0].name,
        /* vendor       */ "Quillox",
        /* url          */ "",
        /* manual_url   */ "",
        /* support_url  */ "",
        /* version      */ QUILLOX_VERSION,
        /* description  */ pluginNames[0].comment,
        /* features     */ stereoFeatures,
    },
    {
        /* clap_version */ CLAP_VERSION_INIT,
        /* id           */ "org.quillox.reverb-mono",
        /* name         */ pluginNames[1].name,
        /* vendor       */ "Quillox",
        /* url          */ "",
        /* manual_url   */ "",
        /* support_url  */ "",
        /* version      */ QUILLOX_VERSION,
        /* description  */ pluginNames[1].comment,
        /* features     */ monoFeatures,
    },
};
static_assert(std::size(descriptors) == std::size(pluginNames));

struct Instance {
    clap_plugin_t plugin;
    std::int32_t channels;
    // Written by events on the audio thread, by flush and state on the main thread.
    ControlSet controls;
    // [audio-thread] The values the instance's control ports read, copied
    // from `controls` before each run.
    float running[ControlCount] = {};
    double sampleRate = 48000.0;          // frames per second; the last activation's
    std::unique_ptr<PortInstance> ports;  // while active
};

Instance* self(const clap_plugin_t* plugin) { return static_cast<Instance*>(plugin->plugin_data); }

// A parameter's new value taken into the controls; other events are not ours.
void takeEvent(Instance& p, const clap_event_header_t* e) {
    if (e->space_id != CLAP_CORE_EVENT_SPACE_ID || e->type != CLAP_EVENT_PARAM_VALUE) return;
    const auto* value = reinterpret_cast<const clap_event_param_value_t*>(e);
    p.controls.set(value->param_id, value->value);
}

// [main-thread]
bool init(const clap_plugin_t*) { return true; }
void destroy(const clap_plugin_t* plugin) { delete self(plugin); }

// [main-thread & !active] Allocates the engine for the host's longest run.
bool activate(const clap_plugin_t* plugin, double sampleRate, std::uint32_t, std::uint32_t maxFrames) {
    Instance& p = *self(plugin);
    const std::int32_t block =
        maxFrames == 0 ? FallbackBlockFrames : std::int32_t(std::min<std::uint32_t>(maxFrames, LongestBlockFrames));
    p.ports.reset(new (std::nothrow) PortInstance(sampleRate, p.channels, block));
    if (!p.ports) return false;
    for (int k = 0; k < ControlCount; ++k) p.ports->connect(std::uint32_t(2 * p.channels + k), &p.running[k]);
    p.ports->activate();
    p.sampleRate = sampleRate;
    return true;
}
// [main-thread & active]
void deactivate(const clap_plugin_t* plugin) { self(plugin)->ports.reset(); }
// [audio-thread & active]
bool startProcessing(const clap_plugin_t*) { return true; }
void stopProcessing(const clap_plugin_t*) {}
// [audio-thread & active] A silent network, emptied in place.
void reset(const clap_plugin_t* plugin) { self(plugin)->ports->reset(); }

// [audio-thread & active & processing] The frames from `at` on, `frames` of
// them, through the instance.
void runPiece(Instance& p, const clap_process_t* process, std::uint32_t at, std::uint32_t frames) {
    if (frames == 0) return;
    for (int c = 0; c < p.channels; ++c) {
        p.ports->connect(std::uint32_t(c), process->audio_inputs[0].data32[c] + at);
        p.ports->connect(std::uint32_t(p.channels + c), process->audio_outputs[0].data32[c] + at);
    }
    p.controls.copyTo(p.running);
    p.ports->run(frames);
}

clap_process_status process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Instance& p = *self(plugin);
    const std::uint32_t channels = std::uint32_t(p.channels);
    if (process->audio_inputs_count < 1 || process->audio_outputs_count < 1 ||
        process->audio_inputs[0].channel_count < channels || process->audio_outputs[0].channel_count < channels ||
        process->audio_inputs[0].data32 == nullptr || process->audio_outputs[0].data32 == nullptr)
        return CLAP_PROCESS_ERROR;
    const std::uint32_t frames = process->frames_count;
    const clap_input_events_t* events = process->in_events;
    const std::uint32_t count = events != nullptr ? events->size(events) : 0;
    std::uint32_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const clap_event_header_t* e = events->get(events, i);
        const std::uint32_t time = std::min(e->time, frames);  // sorted by time, as the host must
        if (time > at) {
            runPiece(p, process, at, time - at);
            at = time;
        }
        takeEvent(p, e);
    }
    runPiece(p, process, at, frames - at);
    return CLAP_PROCESS_CONTINUE;
}

// Parameters: the port table's controls, ids in port order.
std::uint32_t paramCount(const clap_plugin_t*) { return ControlCount; }

bool paramInfo(const clap_plugin_t*, std::uint32_t index, clap_param_info_t* info) {
    if (index >= std::uint32_t(ControlCount)) return false;
    const ControlInfo c = controlInfo(int(index));
    *info = {};
    info->id = index;
    // Another quality resizes the network at once: a choice, not a curve.
    info->flags = c.levels != nullptr ? CLAP_PARAM_IS_STEPPED : CLAP_PARAM_IS_AUTOMATABLE;
    std::snprintf(info->name, sizeof info->name, "%s", c.name);
    info->min_value = c.minimum;
    info->max_value = c.maximum;
    info->default_value = c.defaultValue;
    return true;
}

bool paramValue(const clap_plugin_t* plugin, clap_id id, double* value) {
    if (id >= std::uint32_t(ControlCount)) return false;
    *value = double(self(plugin)->controls.value(id));
    return true;
}

bool valueToText(const clap_plugin_t*, clap_id id, double value, char* text, std::uint32_t size) {
    if (id >= std::uint32_t(ControlCount) || size == 0) return false;
    controlText(id, value, true, text, size);
    return true;
}

bool textToValue(const clap_plugin_t*, clap_id id, const char* text, double* value) {
    return id < std::uint32_t(ControlCount) && controlFromText(id, text, value);
}

// [active ? audio-thread : main-thread]
void flush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t*) {
    for (std::uint32_t i = 0, n = in->size(in); i < n; ++i) takeEvent(*self(plugin), in->get(in, i));
}

constexpr clap_plugin_params_t params = {
    /* count         */ paramCount,
    /* get_info      */ paramInfo,
    /* get_value     */ paramValue,
    /* value_to_text */ valueToText,
    /* text_to_value */ textToValue,
    /* flush         */ flush,
};

// [main-thread] One main port each way, of the plug-in's channels.
std::uint32_t audioPortCount(const clap_plugin_t*, bool) { return 1; }
bool audioPortInfo(const clap_plugin_t* plugin, std::uint32_t index, bool input, clap_audio_port_info_t* info) {
    if (index != 0) return false;
    const bool mono = self(plugin)->channels == 1;
    *info = {};
    info->id = 0;
    std::snprintf(info->name, sizeof info->name, "%s", input ? "In" : "Out");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = mono ? 1 : 2;
    info->port_type = mono ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info->in_place_pair = 0;
    return true;
}
constexpr clap_plugin_audio_ports_t audioPorts = {audioPortCount, audioPortInfo};

// [main-thread & active]
std::uint32_t latency(const clap_plugin_t*) { return 0; }
constexpr clap_plugin_latency_t latencyExtension = {latency};

// [main-thread, audio-thread]
std::uint32_t tail(const clap_plugin_t* plugin) {
    const Instance& p = *self(plugin);
    return p.controls.tailFrames(p.sampleRate);
}
constexpr ClapPluginTail tailExtension = {tail};

// [main-thread] The controls in the format of ports/control_set.h.
bool saveState(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    std::uint8_t bytes[StateBytes];
    self(plugin)->controls.save(bytes);
    for (std::size_t done = 0; done < sizeof bytes;) {
        const std::int64_t n = stream->write(stream, bytes + done, sizeof bytes - done);
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}
bool loadState(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    std::uint8_t bytes[6 + 4 * 255];  // the longest state a count byte can announce
    std::size_t length = 0;
    while (length < sizeof bytes) {
        const std::int64_t n = stream->read(stream, bytes + length, sizeof bytes - length);
        if (n < 0) return false;
        if (n == 0) break;
        length += std::size_t(n);
    }
    return self(plugin)->controls.load(bytes, length);
}
constexpr clap_plugin_state_t stateExtension = {saveState, loadState};

const void* extension(const clap_plugin_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &audioPorts;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latencyExtension;
    if (std::strcmp(id, ClapExtTail) == 0) return &tailExtension;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &stateExtension;
    return nullptr;
}
void onMainThread(const clap_plugin_t*) {}

// Factory: the two descriptors by index, an instance by id.
std::uint32_t pluginCount(const clap_plugin_factory_t*) { return std::uint32_t(std::size(descriptors)); }
const clap_plugin_descriptor_t* pluginDescriptor(const clap_plugin_factory_t*, std::uint32_t index) {
    return index < std::size(descriptors) ? &descriptors[index] : nullptr;
}
const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id) {
    if (host == nullptr || id == nullptr || !clap_version_is_compatible(host->clap_version)) return nullptr;
    for (std::size_t i = 0; i < std::size(descriptors); ++i) {
        if (std::strcmp(id, descriptors[i].id) != 0) continue;
        Instance* p = new (std::nothrow) Instance{};
        if (p == nullptr) return nullptr;
        p->channels = pluginNames[i].channels;
        p->plugin = {
            /* desc             */ &descriptors[i],
            /* plugin_data      */ p,
            /* init             */ init,
            /* destroy          */ destroy,
            /* activate         */ activate,
            /* deactivate       */ deactivate,
            /* start_processing */ startProcessing,
            /* stop_processing  */ stopProcessing,
            /* reset            */ reset,
            /* process          */ process,
            /* get_extension    */ extension,
            /* on_main_thread   */ onMainThread,
        };
        return &p->plugin;
    }
    return nullptr;
}
constexpr clap_plugin_factory_t factory = {pluginCount, pluginDescriptor, createPlugin};

bool entryInit(const char*) { return true; }
void entryDeinit() {}
const void* entryFactory(const char* id) { return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : nullptr; }

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    /* clap_version */ CLAP_VERSION_INIT,
    /* init         */ entryInit,
    /* deinit       */ entryDeinit,
    /* get_factory  */ entryFactory,
};
