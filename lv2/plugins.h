// The bundle's two LV2 plug-ins: quillox_lv2.cpp hands out their
// descriptors, describe.cpp writes their Turtle.
#pragma once

#include <cstdint>

struct Lv2Plugin {
    const char* uri;
    const char* name;
    const char* comment;
    std::int32_t channels;
};

inline constexpr Lv2Plugin lv2Plugins[] = {
    {"urn:quillox:reverb-stereo", "Quillox Reverb (stereo)",
     "Six damped feedback combs into five allpasses, as in the player's DSP plug-in.", 2},
    {"urn:quillox:reverb-mono", "Quillox Reverb (mono)",
     "Six damped feedback combs into five allpasses, as in the player's DSP plug-in, on one channel.", 1},
};
