// The library's two LADSPA plug-ins: quillox_ladspa.cpp hands out their
// descriptors, describe.cpp writes the RDF that files them under a class.
#pragma once

#include <cstdint>

struct LadspaPlugin {
    unsigned long uniqueId;  // hosts save it in their sessions: never to change
    const char* label;
    const char* name;
    std::int32_t channels;
};

inline constexpr const char* ladspaMaker = "The Quillox Reverb authors";

inline constexpr LadspaPlugin ladspaPlugins[] = {
    {5791, "quillox_stereo", "Quillox Reverb (stereo, LADSPA)", 2},
    {5792, "quillox_mono", "Quillox Reverb (mono, LADSPA)", 1},
};
