// The settings record: each of the five values reached by index and by name,
// in constant expressions as at run time.
#include "reverb/parameters.h"

namespace {

// Written by index, read back by name, at compile time: an index that
// reached past the first value could not be evaluated here.
constexpr ReverbSettings distinct = [] {
    ReverbSettings s;
    for (int k = 0; k < ParameterCount; ++k) s[Parameter(k)] = 100 + k;
    return s;
}();
static_assert(distinct.amount() == 100 && distinct.time() == 101 && distinct.lowpass() == 102 &&
              distinct.gain() == 103 && distinct.quality() == 104);

// Written by name, read back by index; the rest keep the table's defaults.
constexpr bool namesReachTheirIndex() {
    ReverbSettings s;
    s.lowpass() = 7;
    for (int k = 0; k < ParameterCount; ++k) {
        const std::int32_t expected = k == int(Parameter::Lowpass) ? 7 : parameterTable[k].defaultValue;
        if (s[Parameter(k)] != expected) return false;
    }
    return true;
}
static_assert(namesReachTheirIndex());

}  // namespace
