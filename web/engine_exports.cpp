// The reverb for a browser's audio thread: the exports of a standalone
// WebAssembly module, a small C interface over one Linux plug-in instance
// (its controls in their units, mapped to slider steps by the same code the
// LV2 and LADSPA plug-ins run). The caller writes one render quantum into
// the input planes, calls qx_process and reads the output planes; each call
// is one engine call.
//
// [audio thread] All calls for one instance come from one thread. Nothing
// here imports anything: memory is the module's own, fixed at build time.
#include "ports/port_instance.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#define QX_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

constexpr std::int32_t QuantumFrames = 128;  // frames per render quantum, and per call at most

struct WebReverb {
    WebReverb(std::int32_t rate, std::int32_t channels) : port(double(rate), channels, QuantumFrames) {}

    PortInstance port;
    float controls[ControlCount] = {};  // in their units
    float inputs[2][QuantumFrames] = {};
    float outputs[2][QuantumFrames] = {};
    std::int32_t channels = 0;
};

// Denormals-are-zero, which the x86 engine applies to its inputs: a
// subnormal sample is read as zero of its sign.
void flushSubnormals(float* plane, std::int32_t frames) {
    for (std::int32_t i = 0; i < frames; ++i) {
        std::uint32_t bits;
        __builtin_memcpy(&bits, &plane[i], sizeof bits);
        if ((bits & 0x7F800000u) == 0) {
            bits &= 0x80000000u;
            __builtin_memcpy(&plane[i], &bits, sizeof bits);
        }
    }
}

}  // namespace

// A prepared, silent instance for `channels` (1: the mono network, 2:
// stereo) at `rate` frames per second, its controls at their defaults; null
// when the memory cannot be had.
QX_EXPORT WebReverb* qx_create(std::int32_t rate, std::int32_t channels) {
    void* place = std::malloc(sizeof(WebReverb));
    if (place == nullptr) return nullptr;
    WebReverb* r = new (place) WebReverb(rate, channels == 1 ? 1 : 2);
    r->channels = channels == 1 ? 1 : 2;
    const std::uint32_t c = std::uint32_t(r->channels);
    for (std::uint32_t k = 0; k < c; ++k) {
        r->port.connect(k, r->inputs[k]);
        r->port.connect(c + k, r->outputs[k]);
    }
    for (int k = 0; k < ControlCount; ++k) {
        r->controls[k] = float(controlInfo(k).defaultValue);
        r->port.connect(2 * c + std::uint32_t(k), &r->controls[k]);
    }
    r->port.activate();
    return r;
}

QX_EXPORT void qx_free(WebReverb* r) {
    if (r == nullptr) return;
    r->~WebReverb();
    std::free(r);
}

// Where the caller writes control k's value in its unit (table order, then
// dry), and the planes of channel c, QuantumFrames floats each.
QX_EXPORT float* qx_controls(WebReverb* r) { return r->controls; }
QX_EXPORT float* qx_input(WebReverb* r, std::int32_t c) { return r->inputs[c == 1 ? 1 : 0]; }
QX_EXPORT float* qx_output(WebReverb* r, std::int32_t c) { return r->outputs[c == 1 ? 1 : 0]; }

// Reads the controls, then runs `frames` frames (1..QuantumFrames) from
// the input planes into the output planes as one engine call. Returns
// whether it ran.
QX_EXPORT std::int32_t qx_process(WebReverb* r, std::int32_t frames) {
    if (frames < 1 || frames > QuantumFrames) return 0;
    for (std::int32_t c = 0; c < r->channels; ++c) flushSubnormals(r->inputs[c], frames);
    r->port.run(std::uint32_t(frames));
    return 1;
}

// Empties the network, as a fresh instance; the controls stay.
QX_EXPORT void qx_reset(WebReverb* r) { r->port.activate(); }

// The frames of delay in all the network's lines together, at any rate:
// longer than any echo's path through the combs and allpasses, so an output
// that stays below a level this long, with no input, has no echo above that
// level still to come.
QX_EXPORT std::int32_t qx_quiet_frames() { return delayMemoryLength; }

// The controls' table, for the package's parameter descriptors.
QX_EXPORT std::int32_t qx_control_count() { return ControlCount; }
QX_EXPORT const char* qx_control_symbol(std::int32_t k) { return controlInfo(k).symbol; }
QX_EXPORT const char* qx_control_name(std::int32_t k) { return controlInfo(k).name; }
// The unit: 0 dB, 1 seconds, 2 percent, 3 a level (quality).
QX_EXPORT std::int32_t qx_control_unit(std::int32_t k) {
    return k == DryControl ? std::int32_t(Unit::Percent) : std::int32_t(parameterTable[k].unit);
}
QX_EXPORT float qx_control_minimum(std::int32_t k) { return float(controlInfo(k).minimum); }
QX_EXPORT float qx_control_maximum(std::int32_t k) { return float(controlInfo(k).maximum); }
QX_EXPORT float qx_control_default(std::int32_t k) { return float(controlInfo(k).defaultValue); }
// The slider step a value of control k (one of the table's five) is heard
// as; -1 for dry and unknown controls.
QX_EXPORT std::int32_t qx_slider_step(std::int32_t k, float value) {
    if (k < 0 || k >= ParameterCount) return -1;
    return sliderFromUnit(Parameter(k), double(value));
}
