#include "ports/port_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>

PortInstance::PortInstance(double sampleRate, std::int32_t channels, std::int32_t blockFrames)
    : sampleRate_(std::int32_t(std::lround(std::clamp(sampleRate, 1.0, 1e7)))),
      channels_(channels == 1 ? 1 : 2),
      blockFrames_(std::clamp<std::int32_t>(blockFrames, 1, LongestBlockFrames)) {
    // A host moves controls continuously; emptying the combs' memories at
    // every step would be heard as a buzz at the rate of its runs.
    engine_.keepCombMemories(true);
    for (int k = 0; k < ControlCount; ++k) watched_[k] = &seen_[k];
}

void PortInstance::connect(std::uint32_t port, void* data) {
    const std::uint32_t channels = std::uint32_t(channels_);
    if (port < channels)
        inputs_[port] = static_cast<const float*>(data);
    else if (port < 2 * channels)
        outputs_[port - channels] = static_cast<float*>(data);
    else if (port < portCount(channels_)) {
        const std::uint32_t k = port - 2 * channels;
        controls_[k] = static_cast<const float*>(data);
        watched_[k] = data != nullptr ? static_cast<const void*>(data) : &seen_[k];
        settled_ = false;
    }
    audioConnected_ = true;
    for (int c = 0; c < channels_; ++c) audioConnected_ &= inputs_[c] != nullptr && outputs_[c] != nullptr;
}

void PortInstance::activate() { engine_.prepare(AudioFormat{sampleRate_, channels_, blockFrames_}); }

// A set marks a re-derivation (the combs' filter memories are kept): only a
// value that moved to another slider step is set, so that still controls
// derive nothing. The engine's words are written by this instance alone, so
// they are what it last set. Most runs find every control where it was:
// the bits of all six read and compared with those last seen at once, and
// one branch. After a port is connected every control is read again once.
void PortInstance::applyControls() {
    std::uint32_t moved = settled_ ? 0u : 1u;
    for (int k = 0; k < ControlCount; ++k) {
        std::uint32_t bits;  // an unconnected control is watched at its own last bits
        std::memcpy(&bits, watched_[k], sizeof bits);
        moved |= bits ^ seen_[k];
    }
    if (moved == 0) return;
    for (int k = 0; k < ControlCount; ++k) {
        if (controls_[k] == nullptr) continue;
        std::uint32_t bits;  // the value's bits: NaN and -0 count as values too
        std::memcpy(&bits, controls_[k], sizeof bits);
        if (settled_ && bits == seen_[k]) continue;
        seen_[k] = bits;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (k == DryControl) {
            engine_.setDryLevel(double(value) / 100.0);  // percent
            continue;
        }
        const Parameter p = Parameter(k);
        const std::int32_t slider = sliderFromUnit(p, double(value));
        if (slider != engine_.parameters.get(p)) engine_.parameters.set(p, slider);
    }
    settled_ = true;
}

void PortInstance::run(std::uint32_t frames) {
    applyControls();
    if (!audioConnected_) return;
    // In the engine's own pieces, so that no frame count exceeds its range.
    const std::uint32_t piece = std::uint32_t(blockFrames_ * channels_);
    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t n = std::min(frames - done, piece);
        const float* in[2] = {inputs_[0] + done, channels_ == 2 ? inputs_[1] + done : nullptr};
        float* out[2] = {outputs_[0] + done, channels_ == 2 ? outputs_[1] + done : nullptr};
        engine_.process(AudioFormat{sampleRate_, channels_, std::int32_t(n)}, in, out);
        done += n;
    }
}
