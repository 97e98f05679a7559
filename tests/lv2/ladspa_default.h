// A LADSPA control input's default as ladspa.h has a host work it out from
// the hints, for the tests and for the benchmark that loads other plug-ins.
#pragma once

#include <ladspa.h>

#include <cmath>

// Bounds in multiples of the sample rate where the hints say so, the points
// between them on a log scale for a logarithmic control (linear where a
// bound is not above 0, which has no logarithm), rounded for an integer
// control; with no default hint, the lower bound if there is one, else 0.
// Null, or why there is none.
inline const char* ladspaDefault(const LADSPA_PortRangeHint& range, double sampleRate, float& value) {
    const LADSPA_PortRangeHintDescriptor hint = range.HintDescriptor;
    const double scale = LADSPA_IS_HINT_SAMPLE_RATE(hint) ? sampleRate : 1.0;
    const double lo = double(range.LowerBound) * scale, hi = double(range.UpperBound) * scale;
    const bool below = LADSPA_IS_HINT_BOUNDED_BELOW(hint), above = LADSPA_IS_HINT_BOUNDED_ABOVE(hint);
    // The point `up` of the way from the lower bound to the upper.
    auto between = [&](double up) {
        if (LADSPA_IS_HINT_LOGARITHMIC(hint) && lo > 0.0 && hi > 0.0)
            return std::exp(std::log(lo) * (1.0 - up) + std::log(hi) * up);
        return lo * (1.0 - up) + hi * up;
    };
    double v;
    switch (hint & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_NONE: v = below ? lo : 0.0; break;
        case LADSPA_HINT_DEFAULT_MINIMUM:
            if (!below) return "its default is the lower bound, which it does not give";
            v = lo;
            break;
        case LADSPA_HINT_DEFAULT_LOW:
        case LADSPA_HINT_DEFAULT_MIDDLE:
        case LADSPA_HINT_DEFAULT_HIGH:
            if (!below || !above) return "its default lies between bounds it does not give";
            v = between(LADSPA_IS_HINT_DEFAULT_LOW(hint) ? 0.25 : LADSPA_IS_HINT_DEFAULT_MIDDLE(hint) ? 0.5 : 0.75);
            break;
        case LADSPA_HINT_DEFAULT_MAXIMUM:
            if (!above) return "its default is the upper bound, which it does not give";
            v = hi;
            break;
        case LADSPA_HINT_DEFAULT_0: v = 0.0; break;
        case LADSPA_HINT_DEFAULT_1: v = 1.0; break;
        case LADSPA_HINT_DEFAULT_100: v = 100.0; break;
        case LADSPA_HINT_DEFAULT_440: v = 440.0; break;
        default: return "its default hint is none that ladspa.h defines";
    }
    value = float(LADSPA_IS_HINT_INTEGER(hint) ? std::round(v) : v);
    return nullptr;
}
