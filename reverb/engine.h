// The reverb as an object: its parameters, the delay network with its
// buffers and derived gains, the chosen kernel form and the floating-point
// mode it computes in. Any number of engines may live in one process, each
// on its own audio thread; they share nothing.
//
// Threads: prepare and process belong to the audio thread and never run at
// the same time; `parameters` may be written from any thread meanwhile.
//
// The destructor is trivial, so a static engine is constant data and nothing
// runs at load or unload; an engine made with `new` is released with
// release() before it is deleted.
#pragma once

#include "reverb/kernel_form.h"
#include "reverb/network.h"
#include "reverb/shared_parameters.h"

#include <cstdint>

// The part of the host's audio format the engine reads, taken afresh at
// every call.
struct AudioFormat {
    std::int32_t sampleRate;   // frames per second
    std::int32_t channels;     // 1 = mono, anything else = two channels
    std::int32_t blockFrames;  // frames per block (per call)
};

class ReverbEngine {
public:
    constexpr ReverbEngine() = default;

    SharedParameters parameters;

    // [audio thread] Releases the buffers and makes new ones for the
    // format, lays out and empties the lines, marks every parameter changed
    // and derives all coefficients. The wet buffer gets channels x
    // blockFrames cells, and later blocks are processed in pieces of at most
    // that many frames; two planes of as many cells hold a piece's float
    // input where it must be brought within bounds. A format with fewer than
    // one channel or frame, or buffers that cannot be had, leave no network:
    // later blocks pass through unchanged until a prepare succeeds.
    void prepare(const AudioFormat& format);

    // [audio thread] 16-bit PCM in place: blockFrames frames, one sample
    // each when channels is 1, otherwise two interleaved. Without a network,
    // with channels or blockFrames below 1 or with no samples, the block is
    // left as it is. Rounds to even and limits to 16 bits.
    //
    // In either path, a piece after which a comb's state or a wet value is
    // not finite (no input can make one; only a fault from outside could)
    // empties the lines and states: the next piece goes on from silence
    // rather than the reverb staying dead.
    void process(const AudioFormat& format, std::int16_t* samples);

    // [audio thread] The same network on 32-bit float, full scale 1.0:
    // blockFrames frames in one plane (channels 1) or two (left, right); an
    // output plane may be its input plane. A sample f enters as f x 32768
    // and leaves as the unrounded, unlimited result / 32768, as the nearest
    // single; with two channels, a single that would lie exactly on a half
    // 16-bit step that the result does not lie on is its neighbour on the
    // result's side instead. For a source on the 16-bit grid it computes
    // exactly what the 16-bit path computes before it rounds, and rounding
    // the output to 16 bits (ties to even) gives the 16-bit path's samples. Two channels meet in the combs as their sum's
    // integer part halved toward minus infinity (as the 16-bit path does)
    // plus half the sum's fraction, which keeps detail below a 16-bit step.
    // A sample beyond inputBound either way is taken as that bound, a NaN as
    // 0 and an infinity as 1.0 of its sign, by the combs and the dry signal
    // alike; a subnormal one is 0 (denormals-are-zero on x86; the browser
    // module flushes its input alike).
    void process(const AudioFormat& format, const float* const* inputs, float* const* outputs);

    // Full scale 1.0: +60 dBFS, far above any real signal, and far enough
    // below the float range that no state of the network can overflow.
    static constexpr float inputBound = 1000.0f;

    // [audio thread] Level of the dry signal in the output, 0..1 (values
    // outside are clamped, NaN is 1). At 1, the default, the output is the
    // player's sound exactly.
    void setDryLevel(double level);
    double dryLevel() const { return dry_; }

    // [audio thread] Whether a change of time or lowpass keeps the combs'
    // lowpass memories (prepare always empties them). Off by default: the
    // player empties them at every change, and its sound is kept.
    void keepCombMemories(bool keep) { keepCombMemories_ = keep; }

    // [audio thread, before prepare] The fastest form prepare may choose;
    // prepare takes it or the fastest the processor runs, whichever is slower.
    void limitKernel(KernelForm highest) { kernelLimit_ = highest; }
    KernelForm kernelForm() const { return form_; }
    // [audio thread, or while no block runs] Pieces run since prepare by
    // the code of each form, as that code reports it: the form chosen is
    // the form that runs.
    std::uint32_t piecesRun(KernelForm form) const { return piecesRun_[int(form)]; }

    // [audio thread] Empties the lines and the combs' memories in place, as
    // prepare leaves them, allocating nothing; parameters and coefficients
    // stay. Without a network it does nothing.
    void clear();

    // Frees the buffers; the engine is as after a failed prepare.
    void release();

    // [audio thread, or while no block runs] Read access for tests and tools.
    const DelayNetwork& network() const { return network_; }
    bool prepared() const { return network_.wet != nullptr; }

private:
    template <class Block>
    void run(const AudioFormat& format, Block block);
    void derive(std::int32_t sampleRate);

    DelayNetwork network_;
    float* bounded_ = nullptr;  // 2 x wetCells: a piece's input planes within the bound, when the host's are not
    double dry_ = 1.0;
    bool keepCombMemories_ = false;
    KernelForm kernelLimit_ = KernelForm::Avx512;
    KernelForm form_ = KernelForm::Baseline;
    std::uint32_t piecesRun_[KernelFormCount] = {};
    std::uint32_t mxcsr_ = 0;  // set at prepare
};
