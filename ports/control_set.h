// The six controls as the DAW plug-ins (CLAP, VST3) hold them: values in
// the ports' units, the reverb tail they give and their saved state. The
// wrappers connect these values to a PortInstance as LV2 hosts connect
// their control ports.
//
// Saved state, read by this version and every later one:
//   bytes 0..3   "QLXR"
//   byte  4      format version, 1
//   byte  5      count of values that follow, ControlCount (6) here
//   then count   IEEE 754 singles, little-endian, in port order (amount,
//                time, lowpass, gain, quality, dry), in the ports' units
// A later version may append controls and raise the count; a reader takes
// the values it knows and leaves the rest at their defaults. A reader
// refuses another magic, a version 0, a short or non-finite value.
#pragma once

#include "ports/port_table.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

inline constexpr std::size_t StateBytes = 6 + 4 * ControlCount;
inline constexpr std::uint8_t StateVersion = 1;

static_assert(std::atomic<float>::is_always_lock_free, "the audio thread may not wait for a control value");

// Control k's value as a host shows it: a level's name, or the number
// (with its unit's symbol when `withUnit`). And a text a person typed for
// control k: a level's name or a finite number; false for anything else.
void controlText(std::uint32_t k, double value, bool withUnit, char* text, std::size_t size);
bool controlFromText(std::uint32_t k, const char* text, double* value);

// The bound of the reported tail, as quillox bounds its own by default.
inline constexpr double LongestTailSeconds = 30.0;

// A DAW plug-in's main thread (states, a host's reads) and its audio
// thread (parameter events) share the values: each an atomic float, read
// and written relaxed, since each stands alone and nothing else is handed
// over with it. The audio thread copies them into the plain floats the
// instance's control ports read (copyTo) before each run; a state loaded
// as a run starts may reach that run in part, and the next one whole.
class ControlSet {
public:
    // The port table's defaults.
    ControlSet();

    ControlSet(const ControlSet&) = delete;
    ControlSet& operator=(const ControlSet&) = delete;

    // Control k's value; k must be a control.
    float value(std::uint32_t k) const { return values_[k].load(std::memory_order_relaxed); }

    // Control k to `value`, clamped into its range; NaN and an unknown k
    // change nothing. Returns whether k is a control.
    bool set(std::uint32_t k, double value);

    // [audio thread] Every value into `ports`, the floats a PortInstance's
    // control ports are connected to.
    void copyTo(float (&ports)[ControlCount]) const;

    // The slider steps the values map to, as PortInstance maps them.
    ReverbSettings settings() const;

    // Frames after the input ends until the output is silent as quillox's
    // tail ends (below 2^-24 of full scale), for full-scale input held long
    // enough to fill the combs; at most LongestTailSeconds.
    std::uint32_t tailFrames(double sampleRate) const;

    void save(std::uint8_t (&bytes)[StateBytes]) const;
    // Takes every value of a valid state (see above), or refuses it whole
    // and changes nothing.
    bool load(const std::uint8_t* bytes, std::size_t length);

private:
    std::atomic<float> values_[ControlCount];
};
