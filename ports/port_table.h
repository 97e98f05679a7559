// The ports of the Linux plug-ins, declared once for both formats and both
// channel counts. Numbered alike in LV2 and LADSPA: the audio inputs, the
// audio outputs, then the controls, the parameter table's five in its order
// followed by the dry level. The LV2 description (quillox.ttl, written at
// build time by lv2/describe.cpp), the LADSPA descriptor and PortInstance
// all read it. Control values are in the units a person reads (dB, seconds,
// percent, quality level), not slider steps.
#pragma once

#include "reverb/parameters.h"

#include <cstdint>

// The control after the table's five: the dry signal's level in the output.
inline constexpr int DryControl = ParameterCount;
inline constexpr int ControlCount = ParameterCount + 1;

struct AudioPortInfo {
    const char* symbol;
    const char* name;
    bool output;
    int channel;  // 0: left, or the one mono channel; 1: right
};

inline constexpr AudioPortInfo stereoAudioPorts[] = {
    {"in_l", "Left in", false, 0},
    {"in_r", "Right in", false, 1},
    {"out_l", "Left out", true, 0},
    {"out_r", "Right out", true, 1},
};
inline constexpr AudioPortInfo monoAudioPorts[] = {{"in", "In", false, 0}, {"out", "Out", true, 0}};

// Audio port `port`, 0 .. 2 * channels - 1, of the plug-in with `channels`.
constexpr const AudioPortInfo& audioPort(std::int32_t channels, std::uint32_t port) {
    return channels == 1 ? monoAudioPorts[port] : stereoAudioPorts[port];
}

struct ControlInfo {
    const char* symbol;
    const char* name;
    const char* description;  // one line, without the unit
    Unit unit;
    double minimum, maximum, defaultValue;  // in the control's unit
    const char* const* levels;              // names of the whole values minimum..maximum, or null
    bool changeClicks;                      // a change is heard as a click
};

// Control `k`: the table's slider range and default mapped to the unit for
// the five parameters, 0..100 % for dry.
constexpr ControlInfo controlInfo(int k) {
    if (k == DryControl)  // 100 % is the player's sound
        return {"dry",         "Dry",   "level of the dry signal, 100 % as in the player and 0 % for wet only",
                Unit::Percent, 0.0,     100.0,
                100.0,         nullptr, false};
    const ParameterInfo& p = parameterTable[k];
    return {p.symbol,
            p.name,
            p.description,
            p.unit,
            unitValue(p.id, p.minimum),
            unitValue(p.id, p.maximum),
            unitValue(p.id, p.defaultValue),
            p.levels,
            p.changeClicks};
}

// The unit's name in LV2's units vocabulary, or null for a bare number.
constexpr const char* lv2UnitOf(Unit unit) {
    switch (unit) {
        case Unit::Decibels: return "db";
        case Unit::Seconds: return "s";
        case Unit::Percent: return "pc";
        case Unit::Level: return nullptr;
    }
    return nullptr;
}
