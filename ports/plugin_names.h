// The two plug-ins every format builds, stereo then mono: the names and the
// one-line comment hosts show, and the channels. The LV2, CLAP and VST3
// plug-ins read them here; each format adds its own ids.
#pragma once

#include <cstdint>

struct PluginName {
    const char* name;
    const char* comment;
    std::int32_t channels;
};

inline constexpr PluginName pluginNames[] = {
    {"Quillox Reverb (stereo)", "Six damped feedback combs into five allpasses, as in the player's DSP plug-in.", 2},
    {"Quillox Reverb (mono)",
     "Six damped feedback combs into five allpasses, as in the player's DSP plug-in, on one channel.", 1},
};
