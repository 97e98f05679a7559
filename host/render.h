// Drives the plug-in in process the way a player does, and streams audio
// through it block by block.
//
// Everything here runs on one thread, which plays both the player's audio
// thread and the dialog's; the reading and writing around it may run on
// threads of their own (host/pipeline.h).
#pragma once

#include "host/units.h"
#include "plugin/module.h"

#include <cstdint>
#include <functional>

// Binds the module as a player does: header, module 0, handles, init.
EffectModule* bindModule();

// Stores the five parameters in the module's engine and marks them changed,
// as the dialog's Cancel does: the next block derives from these values.
void applyParameters(const Parameters& p);

// Fills in the format fields and prepares a fresh, silent network.
void prepareModule(EffectModule* module, std::int32_t sampleRate, std::int32_t channels, std::int32_t blockFrames);

// Frames of interleaved 16-bit PCM in, at most `frames`; fewer only at the end.
using FrameSource = std::function<std::int64_t(std::int16_t* samples, std::int64_t frames)>;
// Frames of interleaved 16-bit PCM out; the samples are valid only for the call.
using FrameSink = std::function<void(const std::int16_t* samples, std::int64_t frames)>;
// The same as 32-bit float, full scale 1.0, for the high-resolution path.
using FloatSource = std::function<std::int64_t(float* samples, std::int64_t frames)>;
using FloatSink = std::function<void(const float* samples, std::int64_t frames)>;
// Called once per chunk with the input frames consumed and the tail frames
// rendered so far.
using Progress = std::function<void(std::int64_t inputFrames, std::int64_t tailFrames)>;

struct TailRule {
    bool enabled = true;
    std::int64_t maxFrames = 0;   // frames of tail at most
    std::int64_t fadeFrames = 0;  // a tail cut at the bound fades to silence over its last frames
};

struct RenderStats {
    std::int64_t inputFrames = 0;
    std::int64_t outputFrames = 0;  // input plus the tail that was kept
    double peak = 0;                // largest magnitude, full scale 1.0
    std::int64_t clipped = 0;       // samples at either 16-bit limit
    bool tailCut = false;           // the bound ended a tail that still sounded
};

// Silence fed after the input until the output has been digital silence for
// this many frames: the longest comb line, so no recirculation is pending.
inline constexpr std::int64_t SilentFramesToEndTail = std::int64_t(combDelays[CombCount - 1]);

// Streams `source` through the prepared module into `sink` in blocks of the
// module's blockFrames. A last, short block of input is processed as a short
// block when there is no tail; with a tail it is completed with silence.
// The tail ends after its last non-silent frame; its trailing silence is
// not written. When the bound ends it instead, its last fadeFrames frames
// before the bound are scaled by (frames to the bound) / fadeFrames,
// rounded toward zero; the meter sees the faded samples. Allocates one chunk buffer, whatever the length of the input.
RenderStats renderStream(EffectModule* module, const FrameSource& source, const FrameSink& sink, const TailRule& tail,
                         const Progress& progress = {});

// The same through the engine's high-resolution path (the module prepared
// as for renderStream): float samples, unrounded and unlimited. A float
// sample below half a 24-bit step counts as silence for the tail's end.
// The peak and the clipped samples are left 0: they depend on the depth
// the samples are written at, so the sink measures them (OutputSamples).
RenderStats renderStreamFloat(EffectModule* module, const FloatSource& source, const FloatSink& sink,
                              const TailRule& tail, const Progress& progress = {});

// The engine's dry level, 0..1; 1 (the default) is the player's sound.
void setDryLevel(double level);

// Level of a peak magnitude relative to full scale (1.0).
double peakDecibels(double peak);
