// One instance of a Linux plug-in (LV2 or LADSPA) as both formats see it:
// an engine of its own and the ports the host connects. The wrappers only
// translate the format's calls to these; no DSP lives here.
//
// Ports, numbered alike in both formats: see ports/port_table.h.
#pragma once

#include "ports/port_table.h"
#include "reverb/engine.h"

#include <cstdint>

// Block lengths the engine is prepared for. The host's maximum when it
// states one (LV2's options), capped at the longest block the command-line
// host runs; otherwise a fixed length long enough for the blocks hosts
// commonly run. A longer run is processed in pieces of the prepared length
// times the channels, as the engine cuts a block.
inline constexpr std::int32_t FallbackBlockFrames = 8192;  // frames
inline constexpr std::int32_t LongestBlockFrames = 65536;  // frames

class PortInstance {
public:
    // [instantiate] channels 1 or 2; blockFrames as above, clamped to
    // 1..LongestBlockFrames.
    PortInstance(double sampleRate, std::int32_t channels, std::int32_t blockFrames);
    ~PortInstance() { engine_.release(); }
    PortInstance(const PortInstance&) = delete;
    PortInstance& operator=(const PortInstance&) = delete;

    static constexpr std::uint32_t portCount(std::int32_t channels) {
        return std::uint32_t(2 * channels + ControlCount);
    }

    // [any thread, never during run] Numbering as above; an unknown port is
    // ignored. Allocates nothing.
    void connect(std::uint32_t port, void* data);

    // [activate] Builds a fresh, silent network: allocates.
    void activate();
    // [audio thread] The network silent again, allocating nothing.
    void reset() { engine_.clear(); }

    // [audio thread] Reads the controls, then processes `frames` frames from
    // the inputs into the outputs (which may be the same buffers). Allocates
    // nothing, locks nothing, makes no system call.
    void run(std::uint32_t frames);

    // The changes the next run will derive; for tests and diagnostics.
    std::uint32_t pendingChanges() const { return engine_.parameters.pendingChanges(); }

private:
    void applyControls();

    ReverbEngine engine_;
    std::int32_t sampleRate_;  // frames per second
    std::int32_t channels_;
    std::int32_t blockFrames_;  // frames the engine is prepared for
    const float* inputs_[2] = {};
    float* outputs_[2] = {};
    const float* controls_[ControlCount] = {};
    // The control values last read, bit for bit, and which are known: a
    // value that did not move is not mapped again. Settled: every connected
    // control has been read since the last connection.
    std::uint32_t seen_[ControlCount] = {};
    bool settled_ = false;
    // Where each control's bits are read: its port, or while it has none its
    // own entry in seen_, which never moves.
    const void* watched_[ControlCount];
    bool audioConnected_ = false;  // every input and output port connected
};
