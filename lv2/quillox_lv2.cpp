// The LV2 entry point: two plug-ins, stereo and mono, over PortInstance.
// Their Turtle is written from the same tables (lv2/plugins.h, the ports').
#include "lv2/plugins.h"
#include "ports/port_instance.h"

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstring>
#include <new>
#include <utility>

namespace {

// The host's maximum block length, when it gives one through the options
// feature (which needs the URID map to be read); FallbackBlockFrames
// otherwise.
std::int32_t blockFramesFrom(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (; features != nullptr && *features != nullptr; ++features) {
        if (std::strcmp((*features)->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>((*features)->data);
        else if (std::strcmp((*features)->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>((*features)->data);
    }
    if (map == nullptr || options == nullptr) return FallbackBlockFrames;
    const LV2_URID maxBlockLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = map->map(map->handle, LV2_ATOM__Int);
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->key == maxBlockLength && o->type == atomInt && o->size == sizeof(std::int32_t)) {
            const std::int32_t frames = *static_cast<const std::int32_t*>(o->value);
            if (frames > 0) return frames;
        }
    }
    return FallbackBlockFrames;
}

template <std::int32_t Channels>
LV2_Handle instantiate(const LV2_Descriptor*, double sampleRate, const char*, const LV2_Feature* const* features) {
    return new (std::nothrow) PortInstance(sampleRate, Channels, blockFramesFrom(features));
}

PortInstance* instance(LV2_Handle handle) { return static_cast<PortInstance*>(handle); }

// [any thread, never during run]
void connectPort(LV2_Handle handle, std::uint32_t port, void* data) { instance(handle)->connect(port, data); }
// [instantiation class]
void activate(LV2_Handle handle) { instance(handle)->activate(); }
// [audio thread]
void run(LV2_Handle handle, std::uint32_t frames) { instance(handle)->run(frames); }
void deactivate(LV2_Handle) {}
void cleanup(LV2_Handle handle) { delete instance(handle); }
const void* extensionData(const char*) { return nullptr; }

// One descriptor each, in the order of the plug-ins' table.
template <std::size_t... Index>
constexpr std::array<LV2_Descriptor, sizeof...(Index)> descriptorsOf(std::index_sequence<Index...>) {
    return {LV2_Descriptor{lv2Plugins[Index].uri, instantiate<lv2Plugins[Index].channels>, connectPort, activate, run,
                           deactivate, cleanup, extensionData}...};
}
constexpr auto descriptors = descriptorsOf(std::make_index_sequence<std::size(lv2Plugins)>());

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
    return index < descriptors.size() ? &descriptors[index] : nullptr;
}
