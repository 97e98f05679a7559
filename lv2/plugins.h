// The bundle's two LV2 plug-ins: quillox_lv2.cpp hands out their
// descriptors, describe.cpp writes their Turtle. Names and comments are
// the ones every format shows (ports/plugin_names.h).
#pragma once

#include "ports/plugin_names.h"

#include <cstdint>
#include <iterator>

struct Lv2Plugin {
    const char* uri;
    const char* name;
    const char* comment;
    std::int32_t channels;
};

inline constexpr Lv2Plugin lv2Plugins[] = {
    {"urn:quillox:reverb-stereo", pluginNames[0].name, pluginNames[0].comment, pluginNames[0].channels},
    {"urn:quillox:reverb-mono", pluginNames[1].name, pluginNames[1].comment, pluginNames[1].channels},
};
static_assert(std::size(lv2Plugins) == std::size(pluginNames));
