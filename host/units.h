// The host's view of the five parameters: slider values as the dialog stores
// them, and the units a person types on the command line.
#pragma once

#include "reverb/parameters.h"

#include <cstdint>
#include <string>
#include <string_view>

// One value per parameter, in the plug-in's fixed point: 16384 stands for
// 1.0 (amount, lowpass, gain); time is 0.01 + 0.00125 * time seconds.
using Parameters = ReverbSettings;

// A parameter with a slider: every one but those of named levels
// (quality). The command line takes it as a slider value or in its unit.
using Knob = Parameter;
constexpr bool hasSlider(Parameter p) { return infoOf(p).unit != Unit::Level; }
constexpr Parameter parameterOf(Knob knob) { return knob; }

// Outcome of reading one value; `error` says what was wrong and which range
// is accepted, and is empty on success.
struct Reading {
    std::int32_t value = 0;
    std::string error;
};

// Reads a slider value for `knob`: a whole number 0..16384, or a number with
// the knob's unit (amount: dB, -60..0; time: s or ms, 0.01..20.49 s;
// lowpass and gain: %, 0..100). Units match regardless of case.
Reading readKnob(Knob knob, std::string_view text);

// A warning for a bare number that reads as a slider step where the same
// number in the knob's unit means something far from it ("--gain 80" is
// step 80, 0.5 %, not 80 %); empty when the readings agree or there is none.
// Names neither the option nor the value's source.
std::string bareNumberWarning(Knob knob, std::string_view text);

// The help's entry for a knob, from the parameter table: what it does, its
// range in its unit and as a slider, and its default in both.
std::string knobHelp(Knob knob);

// Reads a quality: low, medium, high, or 0, 1, 2.
Reading readQuality(std::string_view text);

// What a slider value means in the knob's own unit.
double amountDecibels(std::int32_t amount);
double timeSeconds(std::int32_t time);
double percent(std::int32_t value);
const char* qualityName(std::int32_t quality);
