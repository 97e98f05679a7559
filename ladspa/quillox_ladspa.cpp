// The LADSPA entry point: two plug-ins, stereo and mono, over PortInstance,
// with the same ports, units and ranges as the LV2 bundle, all from the port
// table (names and hints are worked out at compile time). LADSPA states a
// default only as one of a few points of the range; each control takes the
// point nearest to its true default (see defaultHint).
#include "ladspa/plugins.h"
#include "ports/port_instance.h"

#include <ladspa.h>

#include <array>
#include <cstdint>
#include <new>

namespace {

// A control's name as hosts without units show it, from the port table:
// the name and its unit in brackets, or a level's range ("Quality [0..2]").
struct ControlName {
    char text[48] = {};
    int length = 0;
    constexpr void append(const char* s) {
        while (*s != '\0' && length + 1 < int(sizeof text)) text[length++] = *s++;
    }
    constexpr void append(int n) {
        if (n < 0) append("-"), n = -n;
        if (n >= 10) append(n / 10);
        const char digit[2] = {char('0' + n % 10), '\0'};
        append(digit);
    }
};

constexpr ControlName controlName(const ControlInfo& c) {
    ControlName n;
    n.append(c.name);
    n.append(" [");
    if (*unitInfo(c.unit).symbol != '\0') {
        n.append(unitInfo(c.unit).symbol);
    } else {
        n.append(int(c.minimum));
        n.append("..");
        n.append(int(c.maximum));
    }
    n.append("]");
    return n;
}

constexpr std::array<ControlName, ControlCount> controlNames = [] {
    std::array<ControlName, ControlCount> names{};
    for (int k = 0; k < ControlCount; ++k) names[k] = controlName(controlInfo(k));
    return names;
}();
static_assert(
    [] {
        for (const ControlName& n : controlNames)
            if (n.length + 1 >= int(sizeof n.text)) return false;
        return true;
    }(),
    "a control's name is cut short: lengthen ControlName::text");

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
    const float lo = float(c.minimum), hi = float(c.maximum), target = float(c.defaultValue);
    LADSPA_PortRangeHintDescriptor best = LADSPA_HINT_DEFAULT_MINIMUM;
    for (LADSPA_PortRangeHintDescriptor hint :
         {LADSPA_HINT_DEFAULT_MINIMUM, LADSPA_HINT_DEFAULT_LOW, LADSPA_HINT_DEFAULT_MIDDLE, LADSPA_HINT_DEFAULT_HIGH,
          LADSPA_HINT_DEFAULT_MAXIMUM, LADSPA_HINT_DEFAULT_0, LADSPA_HINT_DEFAULT_1, LADSPA_HINT_DEFAULT_100}) {
        const float value = hintedDefault(hint, lo, hi);
        if (value < lo || value > hi) continue;
        if (distance(value, target) < distance(hintedDefault(best, lo, hi), target)) best = hint;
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
            d[p] = p < std::uint32_t(Channels) ? LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO
                   : p < firstControl          ? LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO
                                               : LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL;
        return d;
    }();

    static constexpr std::array<const char*, count> names = [] {
        std::array<const char*, count> n{};
        for (std::uint32_t p = 0; p < firstControl; ++p) n[p] = audioPort(Channels, p).name;
        for (int k = 0; k < ControlCount; ++k) n[firstControl + k] = controlNames[k].text;
        return n;
    }();

    static constexpr std::array<LADSPA_PortRangeHint, count> hints = [] {
        std::array<LADSPA_PortRangeHint, count> h{};
        for (int k = 0; k < ControlCount; ++k) {
            const ControlInfo c = controlInfo(k);
            LADSPA_PortRangeHintDescriptor d = LADSPA_HINT_BOUNDED_BELOW | LADSPA_HINT_BOUNDED_ABOVE | defaultHint(c);
            // By unit, not by the names: a sanitizer build cannot compare their
            // address in a constant expression.
            if (c.unit == Unit::Level) d |= LADSPA_HINT_INTEGER;
            h[firstControl + k] = {d, float(c.minimum), float(c.maximum)};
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
constexpr LADSPA_Descriptor descriptor(const LadspaPlugin& plugin) {
    using Table = PortTable<Channels>;
    return {
        /* UniqueID            */ plugin.uniqueId,
        /* Label               */ plugin.label,
        /* Properties          */ LADSPA_PROPERTY_HARD_RT_CAPABLE,  // not REALTIME: it renders offline too
        /* Name                */ plugin.name,
        /* Maker               */ ladspaMaker,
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

constexpr LADSPA_Descriptor stereo = descriptor<ladspaPlugins[0].channels>(ladspaPlugins[0]);
constexpr LADSPA_Descriptor mono = descriptor<ladspaPlugins[1].channels>(ladspaPlugins[1]);

}  // namespace

extern "C" __attribute__((visibility("default"))) const LADSPA_Descriptor* ladspa_descriptor(unsigned long index) {
    return index == 0 ? &stereo : index == 1 ? &mono : nullptr;
}
