// The VST3 module: a factory with two classes, stereo and mono, each one
// object that is its own component, audio processor and edit controller,
// over PortInstance, built on the VST3 C interface headers DPF carries
// (travesty). Parameters: the six controls in port order (ids 0..5, the
// ports' ranges normalised), then bypass (id 6). A run is cut at each
// parameter point's frame, so that a change lands on its frame; bypassed
// frames pass the input unchanged.
//
// The class ids and parameter ids are what sessions store: they never
// change.
#include "ports/plugin_names.h"
#include "ports/control_set.h"
#include "ports/port_instance.h"

#include <travesty/audio_processor.h>
#include <travesty/component.h>
#include <travesty/edit_controller.h>
#include <travesty/factory.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef _WIN32
#define QUILLOX_VST3_EXPORT extern "C" __declspec(dllexport)
#else
#define QUILLOX_VST3_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// The interface's results as v3_result: on Windows COM's HRESULTs, which
// lie above INT32_MAX as the headers write them.
constexpr v3_result InvalidArgument = v3_result(std::uint32_t(V3_INVALID_ARG));
constexpr v3_result NotImplemented = v3_result(std::uint32_t(V3_NOT_IMPLEMENTED));
constexpr v3_result NoMemory = v3_result(std::uint32_t(V3_NOMEM));
constexpr v3_result NoInterface = v3_result(std::uint32_t(V3_NO_INTERFACE));

constexpr v3_param_id BypassId = ControlCount;
constexpr int ParameterSlots = ControlCount + 1;

struct ClassInfo {
    v3_tuid id;
    const PluginName& plugin;  // name and channels
};
// Stereo, then mono, as ports/plugin_names.h orders them.
constexpr ClassInfo classes[] = {
    {V3_ID(0x1737CFB7, 0xA1FF4021, 0xA78EE769, 0x92EC9CB2), pluginNames[0]},
    {V3_ID(0xE60B80B6, 0x22A34B2F, 0xA086C3B4, 0xDE1FCDA9), pluginNames[1]},
};

// An ASCII text as one of the interface's UTF-16 strings of `room` units.
void copyText(std::int16_t* out, const char* text, std::size_t room = 128) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < room; ++i) out[i] = std::int16_t(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

// A control's plain value (the port's unit) from the host's 0..1 and back;
// quality's three levels are steps 0, 1, 2 of the range.
double plainValue(v3_param_id id, double normalised) {
    const double n = std::clamp(normalised, 0.0, 1.0);
    if (id == BypassId) return n >= 0.5 ? 1.0 : 0.0;
    const ControlInfo c = controlInfo(int(id));
    const double v = c.minimum + n * (c.maximum - c.minimum);
    return c.levels != nullptr ? std::round(v) : v;
}
double normalisedValue(v3_param_id id, double plain) {
    if (id == BypassId) return plain >= 0.5 ? 1.0 : 0.0;
    const ControlInfo c = controlInfo(int(id));
    return std::clamp((plain - c.minimum) / (c.maximum - c.minimum), 0.0, 1.0);
}

struct Plugin;
extern const v3_component_cpp componentFace;
extern const v3_audio_processor_cpp processorFace;
extern const v3_edit_controller_cpp controllerFace;

// One instance: the three interfaces' tables first (each interface pointer
// the host holds is the address of one of them), then the state.
struct Plugin {
    const v3_component_cpp* component = &componentFace;
    const v3_audio_processor_cpp* processor = &processorFace;
    const v3_edit_controller_cpp* controller = &controllerFace;
    std::atomic<std::uint32_t> references{1};
    std::int32_t channels = 2;
    // The processor's: written by the audio thread's parameter points, by
    // the component's state on the main thread.
    ControlSet controls;
    // [audio thread] The values the instance's control ports read, copied
    // from `controls` before each run; bypass, set by points alone.
    float running[ControlCount] = {};
    bool bypassed = false;
    // The controller's view, normalised, in parameter id order.
    double shown[ParameterSlots] = {};
    double sampleRate = 48000.0;                     // frames per second
    std::int32_t blockFrames = FallbackBlockFrames;  // the host's longest run
    PortInstance* ports = nullptr;                   // while active

    void showControls() {
        for (int k = 0; k < ControlCount; ++k)
            shown[k] = normalisedValue(v3_param_id(k), double(controls.value(std::uint32_t(k))));
    }
    // A parameter point or edit: a control, or bypass.
    void take(v3_param_id id, double normalised) {
        if (id == BypassId)
            bypassed = plainValue(id, normalised) != 0.0;
        else if (id < v3_param_id(ControlCount))
            controls.set(id, plainValue(id, normalised));
    }
};

template <auto Face>
Plugin* owner(void* self) {
    return reinterpret_cast<Plugin*>(static_cast<char*>(self) - (Face == 0   ? offsetof(Plugin, component)
                                                                 : Face == 1 ? offsetof(Plugin, processor)
                                                                             : offsetof(Plugin, controller)));
}

// FUnknown, the same through every interface.
template <int Face>
v3_result V3_API queryInterface(void* self, const v3_tuid iid, void** object) {
    Plugin* p = owner<Face>(self);
    void* face = nullptr;
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
        v3_tuid_match(iid, v3_component_iid))
        face = &p->component;
    else if (v3_tuid_match(iid, v3_audio_processor_iid))
        face = &p->processor;
    else if (v3_tuid_match(iid, v3_edit_controller_iid))
        face = &p->controller;
    *object = face;
    if (face == nullptr) return NoInterface;
    p->references.fetch_add(1, std::memory_order_relaxed);
    return V3_OK;
}
template <int Face>
std::uint32_t V3_API addReference(void* self) {
    return owner<Face>(self)->references.fetch_add(1, std::memory_order_relaxed) + 1;
}
template <int Face>
std::uint32_t V3_API release(void* self) {
    Plugin* p = owner<Face>(self);
    const std::uint32_t left = p->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        delete p->ports;
        delete p;
    }
    return left;
}

// IPluginBase, shared by the component and the controller: one object.
template <int Face>
v3_result V3_API initialize(void*, v3_funknown**) {
    return V3_OK;
}
template <int Face>
v3_result V3_API terminate(void*) {
    return V3_OK;
}

// [main thread] The controls in the format of ports/control_set.h.
v3_result writeState(const ControlSet& controls, v3_bstream** stream) {
    if (stream == nullptr) return InvalidArgument;
    std::uint8_t bytes[StateBytes];
    controls.save(bytes);
    for (std::int32_t done = 0; done < std::int32_t(sizeof bytes);) {
        std::int32_t n = 0;
        if (v3_cpp_obj(stream)->write(stream, bytes + done, std::int32_t(sizeof bytes) - done, &n) != V3_OK || n <= 0)
            return V3_FALSE;
        done += n;
    }
    return V3_OK;
}
v3_result readState(ControlSet& controls, v3_bstream** stream) {
    if (stream == nullptr) return InvalidArgument;
    std::uint8_t bytes[6 + 4 * 255];  // the longest state a count byte can announce
    std::int32_t length = 0;
    while (length < std::int32_t(sizeof bytes)) {
        std::int32_t n = 0;
        if (v3_cpp_obj(stream)->read(stream, bytes + length, std::int32_t(sizeof bytes) - length, &n) != V3_OK ||
            n <= 0)
            break;
        length += n;
    }
    return controls.load(bytes, std::size_t(length)) ? V3_OK : V3_FALSE;
}

// IComponent [main thread]
v3_result V3_API controllerClassId(void*, v3_tuid) { return NotImplemented; }  // one object: no separate class
v3_result V3_API setIoMode(void*, std::int32_t) { return V3_OK; }
std::int32_t V3_API busCount(void*, std::int32_t mediaType, std::int32_t) { return mediaType == V3_AUDIO ? 1 : 0; }
v3_result V3_API busInfo(void* self, std::int32_t mediaType, std::int32_t direction, std::int32_t index,
                         v3_bus_info* info) {
    if (mediaType != V3_AUDIO || index != 0) return InvalidArgument;
    *info = {};
    info->media_type = V3_AUDIO;
    info->direction = direction;
    info->channel_count = owner<0>(self)->channels;
    copyText(info->bus_name, direction == V3_INPUT ? "In" : "Out");
    info->bus_type = V3_MAIN;
    info->flags = V3_DEFAULT_ACTIVE;
    return V3_OK;
}
v3_result V3_API routingInfo(void*, v3_routing_info*, v3_routing_info*) { return NotImplemented; }
v3_result V3_API activateBus(void*, std::int32_t, std::int32_t, std::int32_t, v3_bool) { return V3_OK; }
// Allocates the engine for the host's longest run, or frees it.
v3_result V3_API setActive(void* self, v3_bool active) {
    Plugin* p = owner<0>(self);
    delete p->ports;
    p->ports = nullptr;
    if (!active) return V3_OK;
    p->ports = new (std::nothrow) PortInstance(p->sampleRate, p->channels, p->blockFrames);
    if (p->ports == nullptr) return NoMemory;
    for (int k = 0; k < ControlCount; ++k) p->ports->connect(std::uint32_t(2 * p->channels + k), &p->running[k]);
    p->ports->activate();
    return V3_OK;
}
v3_result V3_API setComponentState(void* self, v3_bstream** stream) {
    Plugin* p = owner<0>(self);
    const v3_result r = readState(p->controls, stream);
    if (r == V3_OK) p->showControls();
    return r;
}
v3_result V3_API getComponentState(void* self, v3_bstream** stream) {
    return writeState(owner<0>(self)->controls, stream);
}

// IAudioProcessor
v3_speaker_arrangement arrangementOf(const Plugin& p) {
    return p.channels == 1 ? v3_speaker_arrangement(V3_SPEAKER_M) : v3_speaker_arrangement(V3_SPEAKER_L | V3_SPEAKER_R);
}
v3_result V3_API setArrangements(void* self, v3_speaker_arrangement* inputs, std::int32_t inputCount,
                                 v3_speaker_arrangement* outputs, std::int32_t outputCount) {
    const v3_speaker_arrangement ours = arrangementOf(*owner<1>(self));
    return inputCount == 1 && outputCount == 1 && inputs[0] == ours && outputs[0] == ours ? V3_OK : V3_FALSE;
}
v3_result V3_API getArrangement(void* self, std::int32_t, std::int32_t index, v3_speaker_arrangement* arrangement) {
    if (index != 0) return InvalidArgument;
    *arrangement = arrangementOf(*owner<1>(self));
    return V3_OK;
}
v3_result V3_API canProcessSampleSize(void*, std::int32_t size) { return size == V3_SAMPLE_32 ? V3_OK : V3_FALSE; }
std::uint32_t V3_API latencySamples(void*) { return 0; }
// [main thread, inactive]
v3_result V3_API setupProcessing(void* self, v3_process_setup* setup) {
    if (setup->symbolic_sample_size != V3_SAMPLE_32) return V3_FALSE;
    Plugin* p = owner<1>(self);
    p->sampleRate = setup->sample_rate;
    p->blockFrames = setup->max_block_size > 0 ? std::min<std::int32_t>(setup->max_block_size, LongestBlockFrames)
                                               : FallbackBlockFrames;
    return V3_OK;
}
v3_result V3_API setProcessing(void*, v3_bool) { return V3_OK; }

// [audio thread] Frames at..at+frames-1 through the instance, or passed
// unchanged while bypassed.
void runPiece(Plugin& p, const v3_process_data* data, std::int32_t at, std::int32_t frames) {
    if (frames <= 0) return;
    for (int c = 0; c < p.channels; ++c) {
        float* in = data->inputs[0].channel_buffers_32[c] + at;
        float* out = data->outputs[0].channel_buffers_32[c] + at;
        if (p.bypassed) {
            if (out != in) std::memmove(out, in, std::size_t(frames) * sizeof(float));
            continue;
        }
        p.ports->connect(std::uint32_t(c), in);
        p.ports->connect(std::uint32_t(p.channels + c), out);
    }
    if (p.bypassed) return;
    p.controls.copyTo(p.running);
    p.ports->run(std::uint32_t(frames));
}

// The parameter queues read in frame order: the next point of each queue
// is taken in turn, the earliest first, the run cut at its frame.
constexpr int MostQueues = 32;  // more queues than parameters: the rest are ignored

v3_result V3_API process(void* self, v3_process_data* data) {
    Plugin& p = *owner<1>(self);
    const std::int32_t frames = data->nframes;
    v3_param_changes** changes = data->input_params;
    v3_param_value_queue** queues[MostQueues];
    std::int32_t next[MostQueues] = {}, counts[MostQueues] = {};
    int queueCount = 0;
    if (changes != nullptr) {
        queueCount = std::min(v3_cpp_obj(changes)->get_param_count(changes), MostQueues);
        for (int q = 0; q < queueCount; ++q) {
            queues[q] = v3_cpp_obj(changes)->get_param_data(changes, q);
            counts[q] = queues[q] != nullptr ? v3_cpp_obj(queues[q])->get_point_count(queues[q]) : 0;
        }
    }
    const bool audio = frames > 0 && p.ports != nullptr && data->num_input_buses > 0 && data->num_output_buses > 0 &&
                       data->inputs[0].num_channels >= p.channels && data->outputs[0].num_channels >= p.channels &&
                       data->inputs[0].channel_buffers_32 != nullptr && data->outputs[0].channel_buffers_32 != nullptr;
    std::int32_t at = 0;
    for (;;) {
        int earliest = -1;
        std::int32_t when = 0;
        double value = 0.0;
        for (int q = 0; q < queueCount; ++q) {
            std::int32_t offset = 0;
            double v = 0.0;
            if (next[q] >= counts[q] || v3_cpp_obj(queues[q])->get_point(queues[q], next[q], &offset, &v) != V3_OK)
                continue;
            if (earliest < 0 || offset < when) earliest = q, when = offset, value = v;
        }
        if (earliest < 0) break;
        when = std::clamp(when, at, std::max(frames, 0));
        if (audio && when > at) runPiece(p, data, at, when - at);
        at = when;
        p.take(v3_cpp_obj(queues[earliest])->get_param_id(queues[earliest]), value);
        ++next[earliest];
    }
    if (audio) runPiece(p, data, at, frames - at);
    return V3_OK;
}
std::uint32_t V3_API tailSamples(void* self) {
    const Plugin& p = *owner<1>(self);
    return p.controls.tailFrames(p.sampleRate);
}

// IEditController [main thread]
v3_result V3_API setControllerComponentState(void* self, v3_bstream** stream) {
    Plugin* p = owner<2>(self);
    ControlSet read;
    const v3_result r = readState(read, stream);
    if (r != V3_OK) return r;
    for (int k = 0; k < ControlCount; ++k)
        p->shown[k] = normalisedValue(v3_param_id(k), double(read.value(std::uint32_t(k))));
    return V3_OK;
}
v3_result V3_API controllerState(void*, v3_bstream**) { return V3_OK; }  // nothing beyond the component's
std::int32_t V3_API parameterCount(void*) { return ParameterSlots; }
v3_result V3_API parameterInfo(void*, std::int32_t index, v3_param_info* info) {
    if (index < 0 || index >= ParameterSlots) return InvalidArgument;
    *info = {};
    info->param_id = v3_param_id(index);
    if (index == int(BypassId)) {
        copyText(info->title, "Bypass");
        copyText(info->short_title, "Bypass");
        info->step_count = 1;
        info->flags = V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS;
        return V3_OK;
    }
    const ControlInfo c = controlInfo(index);
    copyText(info->title, c.name);
    copyText(info->short_title, c.name);
    copyText(info->units, unitInfo(c.unit).symbol);
    info->default_normalised_value = normalisedValue(info->param_id, c.defaultValue);
    // Another quality resizes the network at once: a list, not automated.
    info->step_count = c.levels != nullptr ? std::int32_t(c.maximum - c.minimum) : 0;
    info->flags = c.levels != nullptr ? V3_PARAM_IS_LIST : V3_PARAM_CAN_AUTOMATE;
    return V3_OK;
}
v3_result V3_API stringForValue(void*, v3_param_id id, double normalised, v3_str_128 output) {
    if (id >= v3_param_id(ParameterSlots)) return InvalidArgument;
    char text[64];
    const double plain = plainValue(id, normalised);
    if (id == BypassId)
        std::snprintf(text, sizeof text, "%s", plain != 0.0 ? "On" : "Off");
    else
        controlText(id, plain, false, text, sizeof text);  // the unit is the parameter's own field
    copyText(output, text);
    return V3_OK;
}
v3_result V3_API valueForString(void*, v3_param_id id, std::int16_t* input, double* output) {
    if (id >= v3_param_id(ControlCount)) return InvalidArgument;
    char text[128];
    std::size_t i = 0;
    for (; input[i] != 0 && i + 1 < sizeof text; ++i) text[i] = input[i] < 128 ? char(input[i]) : '?';
    text[i] = '\0';
    double plain = 0.0;
    if (!controlFromText(id, text, &plain)) return V3_FALSE;
    *output = normalisedValue(id, plain);
    return V3_OK;
}
double V3_API toPlain(void*, v3_param_id id, double normalised) {
    return id < v3_param_id(ParameterSlots) ? plainValue(id, normalised) : 0.0;
}
double V3_API toNormalised(void*, v3_param_id id, double plain) {
    return id < v3_param_id(ParameterSlots) ? normalisedValue(id, plain) : 0.0;
}
double V3_API parameterValue(void* self, v3_param_id id) {
    return id < v3_param_id(ParameterSlots) ? owner<2>(self)->shown[id] : 0.0;
}
v3_result V3_API setParameterValue(void* self, v3_param_id id, double normalised) {
    if (id >= v3_param_id(ParameterSlots)) return InvalidArgument;
    owner<2>(self)->shown[id] = std::clamp(normalised, 0.0, 1.0);
    return V3_OK;
}
v3_result V3_API setHandler(void*, v3_component_handler**) { return V3_OK; }
v3_plugin_view** V3_API createView(void*, const char*) { return nullptr; }

const v3_component_cpp componentFace = {
    {
        /* query_interface */ queryInterface<0>,
        /* ref             */ addReference<0>,
        /* unref           */ release<0>,
    },
    {
        /* initialize */ initialize<0>,
        /* terminate  */ terminate<0>,
    },
    {
        /* get_controller_class_id */ controllerClassId,
        /* set_io_mode             */ setIoMode,
        /* get_bus_count           */ busCount,
        /* get_bus_info            */ busInfo,
        /* get_routing_info        */ routingInfo,
        /* activate_bus            */ activateBus,
        /* set_active              */ setActive,
        /* set_state               */ setComponentState,
        /* get_state               */ getComponentState,
    },
};
const v3_audio_processor_cpp processorFace = {
    {
        /* query_interface */ queryInterface<1>,
        /* ref             */ addReference<1>,
        /* unref           */ release<1>,
    },
    {
        /* set_bus_arrangements    */ setArrangements,
        /* get_bus_arrangement     */ getArrangement,
        /* can_process_sample_size */ canProcessSampleSize,
        /* get_latency_samples     */ latencySamples,
        /* setup_processing        */ setupProcessing,
        /* set_processing          */ setProcessing,
        /* process                 */ process,
        /* get_tail_samples        */ tailSamples,
    },
};
const v3_edit_controller_cpp controllerFace = {
    {
        /* query_interface */ queryInterface<2>,
        /* ref             */ addReference<2>,
        /* unref           */ release<2>,
    },
    {
        /* initialize */ initialize<2>,
        /* terminate  */ terminate<2>,
    },
    {
        /* set_component_state            */ setControllerComponentState,
        /* set_state                      */ controllerState,
        /* get_state                      */ controllerState,
        /* get_parameter_count            */ parameterCount,
        /* get_parameter_info             */ parameterInfo,
        /* get_parameter_string_for_value */ stringForValue,
        /* get_parameter_value_for_string */ valueForString,
        /* normalised_parameter_to_plain  */ toPlain,
        /* plain_parameter_to_normalised  */ toNormalised,
        /* get_parameter_normalised       */ parameterValue,
        /* set_parameter_normalised       */ setParameterValue,
        /* set_component_handler          */ setHandler,
        /* create_view                    */ createView,
    },
};

// The factory: constant data, one for the module's life, never counted.
constexpr char Vendor[] = "Quillox";
constexpr char Category[] = "Audio Module Class";
constexpr char SubCategories[] = "Fx|Reverb";
constexpr char SdkVersion[] = "VST 3.7.0";

template <std::size_t N>
void copyAscii(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text);
}

extern const v3_plugin_factory_cpp factoryFace;
const v3_plugin_factory_cpp* const factory = &factoryFace;

v3_result V3_API factoryQuery(void* self, const v3_tuid iid, void** object) {
    const bool known = v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid) ||
                       v3_tuid_match(iid, v3_plugin_factory_2_iid) || v3_tuid_match(iid, v3_plugin_factory_3_iid);
    *object = known ? self : nullptr;
    return known ? v3_result(V3_OK) : NoInterface;
}
std::uint32_t V3_API factoryReference(void*) { return 1; }
v3_result V3_API factoryInfo(void*, v3_factory_info* info) {
    *info = {};
    copyAscii(info->vendor, Vendor);
    info->flags = 0x10;  // strings in UTF-16
    return V3_OK;
}
std::int32_t V3_API classCount(void*) { return std::int32_t(std::size(classes)); }
// The fields every version of the class record has; false for no class.
template <class Info>
bool classRecord(std::int32_t index, Info* info) {
    if (index < 0 || index >= std::int32_t(std::size(classes))) return false;
    *info = {};
    std::memcpy(info->class_id, classes[index].id, sizeof(v3_tuid));
    info->cardinality = 0x7FFFFFFF;
    copyAscii(info->category, Category);
    return true;
}
v3_result V3_API classInfo(void*, std::int32_t index, v3_class_info* info) {
    if (!classRecord(index, info)) return InvalidArgument;
    copyAscii(info->name, classes[index].plugin.name);
    return V3_OK;
}
v3_result V3_API classInfo2(void*, std::int32_t index, v3_class_info_2* info) {
    if (!classRecord(index, info)) return InvalidArgument;
    copyAscii(info->name, classes[index].plugin.name);
    copyAscii(info->sub_categories, SubCategories);
    copyAscii(info->vendor, Vendor);
    copyAscii(info->version, QUILLOX_VERSION);
    copyAscii(info->sdk_version, SdkVersion);
    return V3_OK;
}
v3_result V3_API classInfo3(void*, std::int32_t index, v3_class_info_3* info) {
    if (!classRecord(index, info)) return InvalidArgument;
    copyText(info->name, classes[index].plugin.name, std::size(info->name));
    copyAscii(info->sub_categories, SubCategories);
    copyText(info->vendor, Vendor, std::size(info->vendor));
    copyText(info->version, QUILLOX_VERSION, std::size(info->version));
    copyText(info->sdk_version, SdkVersion, std::size(info->sdk_version));
    return V3_OK;
}
v3_result V3_API setHostContext(void*, v3_funknown**) { return V3_OK; }

// [main thread] A new instance of class `id`, through interface `iid`.
v3_result V3_API createInstance(void*, const v3_tuid id, const v3_tuid iid, void** object) {
    *object = nullptr;
    for (const ClassInfo& c : classes) {
        if (!v3_tuid_match(id, c.id)) continue;
        Plugin* p = new (std::nothrow) Plugin;
        if (p == nullptr) return NoMemory;
        p->channels = c.plugin.channels;
        p->showControls();
        const v3_result r = queryInterface<0>(&p->component, iid, object);
        release<0>(&p->component);  // the query's reference is the host's
        return r;
    }
    return InvalidArgument;
}

const v3_plugin_factory_cpp factoryFace = {
    {
        /* query_interface */ factoryQuery,
        /* ref             */ factoryReference,
        /* unref           */ factoryReference,
    },
    {
        /* get_factory_info */ factoryInfo,
        /* num_classes      */ classCount,
        /* get_class_info   */ classInfo,
        /* create_instance  */ createInstance,
    },
    {
        /* get_class_info_2 */ classInfo2,
    },
    {
        /* get_class_info_utf16 */ classInfo3,
        /* set_host_context     */ setHostContext,
    },
};

}  // namespace

QUILLOX_VST3_EXPORT const void* GetPluginFactory() { return &factory; }

// Nothing to set up or tear down at load: the module is constant data.
#ifdef _WIN32
QUILLOX_VST3_EXPORT bool InitDll() { return true; }
QUILLOX_VST3_EXPORT bool ExitDll() { return true; }
#else
QUILLOX_VST3_EXPORT bool ModuleEntry(void*) { return true; }
QUILLOX_VST3_EXPORT bool ModuleExit() { return true; }
#endif
