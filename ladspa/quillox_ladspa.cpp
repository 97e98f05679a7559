// The LADSPA entry point: two plug-ins, stereo and mono, over PortInstance,
// with the same ports, units and ranges as the LV2 bundle. LADSPA states a
// default only as one of a few points of the range; each control takes the
// point nearest to its true default (see defaultHint).
#include "ports/port_instance.h"

#include <ladspa.h>

#include <array>
#include <cstdint>
#include <new>

namespace {

// Names as hosts without units show them.
constexpr const char* controlNames[ControlCount] = {"Amount [dB]", "Time [s]",        "Lowpass [%]",
                                                    "Gain [%]",    "Quality [0..2]",  "Dry [%]"};
static_assert(ControlCount == 6);

// The default a host derives from `hint` for the range lo..hi (linear).
constexpr float hintedDefault(LADSPA_PortRangeHintDescriptor hint, float lo, float hi) {
    switch (hint & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM: return lo;
        case LADSPA_HINT_DEFAULT_LOW: return lo * 0.75f + hi * 0.25f;
        case LADSPA_HINT_DEFAULT_MIDDLE: return lo * 0.5f + hi * 0.5f;
        case LADSPA_HINT_DEFAULT_HIGH: return lo * 0.25f + hi * 0.75f;
        case LADSPA_HINT_DEFAULT_MAXIMUM: return hi;
        case LADSPA_HINT_DEFAULT_0: return 0.0f;
        case LADSPA_HINT_DEFAULT_1: return 1.0f;
        default: return 100.0f;  // LADSPA_HINT_DEFAULT_100
    }
}

constexpr float distance(float a, float b) { return a < b ? b - a : a - b; }

// The default hint whose value lies nearest to the control's default; the
// first of equals (the range's own points before the fixed values).
constexpr LADSPA_PortRangeHintDescriptor defaultHint(const ControlInfo& c) {
    LADSPA_PortRangeHintDescriptor best = LADSPA_HINT_DEFAULT_MINIMUM;
    for (LADSPA_PortRangeHintDescriptor hint :
         {LADSPA_HINT_DEFAULT_MINIMUM, LADSPA_HINT_DEFAULT_LOW, LADSPA_HINT_DEFAULT_MIDDLE, LADSPA_HINT_DEFAULT_HIGH,
          LADSPA_HINT_DEFAULT_MAXIMUM, LADSPA_HINT_DEFAULT_0, LADSPA_HINT_DEFAULT_1, LADSPA_HINT_DEFAULT_100}) {
        const float value = hintedDefault(hint, c.minimum, c.maximum);
        if (value < c.minimum || value > c.maximum) continue;
        if (distance(value, c.defaultValue) < distance(hintedDefault(best, c.minimum, c.maximum), c.defaultValue))
            best = hint;
    }
    return best;
}

template <std::int32_t Channels>
struct PortTable {
    static constexpr std::uint32_t count = PortInstance::portCount(Channels);
    static constexpr std::uint32_t firstControl = 2 * Channels;

    static constexpr std::array<LADSPA_PortDescriptor, count> descriptors = [] {
        std::array<LADSPA_PortDescriptor, count> d{};
        for (std::uint32_t p = 0; p < count; ++p)
            d[p] = p < std::uint32_t(Channels)  ? LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO
                   : p < firstControl           ? LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO
                                                : LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
        return d;
    }();

    static constexpr std::array<const char*, count> names = [] {
        std::array<const char*, count> n{};
        if constexpr (Channels == 1) {
            n[0] = "In", n[1] = "Out";
        } else {
            n[0] = "Left in", n[1] = "Right in", n[2] = "Left out", n[3] = "Right out";
        }
        for (int k = 0; k < ControlCount; ++k) n[firstControl + k] = controlNames[k];
        return n;
    }();

    static constexpr std::array<LADSPA_PortRangeHint, count> hints = [] {
        std::array<LADSPA_PortRangeHint, count> h{};
        for (int k = 0; k < ControlCount; ++k) {
            const ControlInfo c = controlInfo(k);
            LADSPA_PortRangeHintDescriptor d = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | defaultHint(c);
            if (k == int(Parameter::Quality)) d |= LADSPA_HINT_INTEGER;
            h[firstControl + k] = {d, c.minimum, c.maximum};
        }
        return h;
    }();
};

template <std::int32_t Channels>
LADSPA_Handle instantiate(const LADSPA_Descriptor*, unsigned long sampleRate) {
    return new (std::nothrow) PortInstance(double(sampleRate), Channels, FallbackBlockFrames);
}

PortInstance* instance(LADSPA_Handle handle) { return static_cast<PortInstance*>(handle); }

// [any thread, never during run] A port number beyond 32 bits is no port:
// cut to 32 bits it would name one.
void connectPort(LADSPA_Handle handle, unsigned long port, LADSPA_Data* data) {
    if (port <= UINT32_MAX) instance(handle)->connect(std::uint32_t(port), data);
}
void activate(LADSPA_Handle handle) { instance(handle)->activate(); }
// [audio thread]
void run(LADSPA_Handle handle, unsigned long frames) { instance(handle)->run(std::uint32_t(frames)); }
void cleanup(LADSPA_Handle handle) { delete instance(handle); }

template <std::int32_t Channels>
constexpr LADSPA_Descriptor descriptor(unsigned long uniqueId, const char* label, const char* name) {
    using Table = PortTable<Channels>;
    return {
        /* UniqueID            */ uniqueId,
        /* Label               */ label,
        /* Properties          */ LADSPA_PROPERTY_HARD_RT_CAPABLE,  // not REALTIME: it renders offline too
        /* Name                */ name,
        /* Maker               */ "The Quillox Reverb authors",
        /* Copyright           */ "ISC",
        /* PortCount           */ Table::count,
        /* PortDescriptors     */ Table::descriptors.data(),
        /* PortNames           */ Table::names.data(),
        /* PortRangeHints      */ Table::hints.data(),
        /* ImplementationData  */ nullptr,
        /* instantiate         */ instantiate<Channels>,
        /* connect_port        */ connectPort,
        /* activate            */ activate,
        /* run                 */ run,
        /* run_adding          */ nullptr,
        /* set_run_adding_gain */ nullptr,
        /* deactivate          */ nullptr,
        /* cleanup             */ cleanup,
    };
}

constexpr LADSPA_Descriptor stereo = descriptor<2>(5791, "quillox_stereo", "Quillox Reverb (stereo, LADSPA)");
constexpr LADSPA_Descriptor mono = descriptor<1>(5792, "quillox_mono", "Quillox Reverb (mono, LADSPA)");

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &stereo : index == 1 ? &mono : nullptr;
}
