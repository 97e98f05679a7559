/*
 * Maps a value in a parameter's unit back to its slider step, the inverse of unitValue.
 */
#include "reverb/parameters.h"

#include <cmath>

std::int32_t sliderFromUnit(Parameter p, double value) {
    const ParameterInfo& info = infoOf(p);
    if (std::isnan(value)) return info.defaultValue;
    const double slider = std::round((value - info.unitAtZero) / info.unitPerStep);
    // Clamping as a double first keeps infinities and huge values out of the integer cast.
    if (slider <= info.minimum) return info.minimum;
    if (slider >= info.maximum) return info.maximum;
    return std::int32_t(slider);
}
