#include "reverb/engine.h"

#include "reverb/coefficients.h"
#include "reverb/kernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QX_HAVE_AVX2_KERNEL)
#include <cpuid.h>
#endif

static_assert(std::is_trivially_destructible_v<ReverbEngine>, "a static engine must leave nothing to run at unload");

namespace {

// MXCSR while the engine computes: flush-to-zero (bit 15), all exceptions
// masked (bits 7-12), round to nearest; denormals-are-zero (bit 6) is added
// where the processor has it.
constexpr std::uint32_t FlushToZero = 0x8000u, DenormalsAreZero = 0x0040u, AllExceptionsMasked = 0x1F80u;

#if defined(__SSE2__)
// Whether MXCSR accepts denormals-are-zero: the mask that FXSAVE reports
// (0xFFBF, without it, when the processor reports none).
bool hasDenormalsAreZero() {
    alignas(16) unsigned char area[512] = {};
    __asm__ volatile("fxsave %0" : "=m"(area));
    std::uint32_t mask;
    std::memcpy(&mask, area + 28, sizeof mask);
    return ((mask != 0 ? mask : 0xFFBFu) & DenormalsAreZero) != 0;
}

std::uint32_t enterEngineMode(std::uint32_t mode) {
    std::uint32_t caller = _mm_getcsr();
    _mm_setcsr(mode);
    return caller;
}
void leaveEngineMode(std::uint32_t caller) { _mm_setcsr(caller); }
#else
bool hasDenormalsAreZero() { return false; }
std::uint32_t enterEngineMode(std::uint32_t) { return 0; }
void leaveEngineMode(std::uint32_t) {}
#endif

// Room for `planes` times channels x blockFrames floats, or null when that
// many cannot be addressed or allocated.
float* allocateWetBuffer(std::int32_t channels, std::int32_t blockFrames, std::uint64_t planes = 1) {
    std::uint64_t cells = std::uint64_t(channels) * std::uint64_t(blockFrames);
    if (cells > std::uint64_t(INT32_MAX) || planes * cells > std::uint64_t(PTRDIFF_MAX) / sizeof(float)) return nullptr;
    return static_cast<float*>(std::malloc(std::size_t(planes * cells) * sizeof(float)));
}

bool usable(const AudioFormat& format) { return format.channels >= 1 && format.blockFrames >= 1; }

}  // namespace

KernelForm kernelFormFor(const ProcessorFeatures& f) {
    // CPUID bits: OSXSAVE and AVX in leaf 1's ECX, AVX2 and AVX-512F in leaf
    // 7's EBX. XCR0: the SSE and AVX states (and the opmask and both upper
    // ZMM states) saved by the system.
    constexpr std::uint32_t OsXsave = 1u << 27, Avx = 1u << 28, Avx2 = 1u << 5, Avx512F = 1u << 16;
    constexpr std::uint32_t AvxState = 0x06u, Avx512State = 0xE6u;
    if ((f.leaf1Ecx & OsXsave) == 0 || (f.leaf1Ecx & Avx) == 0) return KernelForm::Baseline;
    if ((f.xcr0 & AvxState) != AvxState || (f.leaf7Ebx & Avx2) == 0) return KernelForm::Baseline;
    if ((f.xcr0 & Avx512State) == Avx512State && (f.leaf7Ebx & Avx512F) != 0) return KernelForm::Avx512;
    return KernelForm::Avx2;
}

KernelForm fastestKernelForm() {
#if defined(QX_HAVE_AVX2_KERNEL)
    ProcessorFeatures f{};
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d)) f.leaf1Ecx = c;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) f.leaf7Ebx = b;
    if (f.leaf1Ecx & bit_OSXSAVE) {  // XGETBV faults where the system has not enabled it
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        f.xcr0 = xcr0Low;
    }
    return kernelFormFor(f);
#else
    return KernelForm::Baseline;
#endif
}

namespace {

KernelForm runPiece(KernelForm form, DelayNetwork& network, const SharedParameters& parameters, Piece& piece) {
#if defined(QX_HAVE_AVX2_KERNEL)
    if (form == KernelForm::Avx512) return avx512Kernel::reverbPiece(network, parameters, piece);
    if (form == KernelForm::Avx2) return avx2Kernel::reverbPiece(network, parameters, piece);
#endif
    (void)form;
    return baselineKernel::reverbPiece(network, parameters, piece);
}

}  // namespace

void ReverbEngine::release() {
    std::free(network_.cells);
    std::free(network_.wet);
    std::free(bounded_);
    network_.cells = nullptr;
    network_.wet = nullptr;
    bounded_ = nullptr;
    network_.wetCells = 0;
}

void ReverbEngine::clear() {
    if (!prepared()) return;
    std::memset(network_.cells, 0, sizeof(float) * std::size_t(delayMemoryLength));
    for (CombLine& line : network_.combs) {
        line.state = 0.0f;
        line.cursor = network_.cells + line.offset;
    }
    for (AllpassLine& line : network_.allpasses) line.cursor = network_.cells + line.offset;
    network_.combRoomCombs = 0;
}

void ReverbEngine::prepare(const AudioFormat& format) {
    release();
    if (!usable(format)) return;

    for (int i = 0; i < CombCount; ++i) {
        network_.combs[i].offset = networkLayout.combOffsets[i];
        network_.combs[i].length = std::int32_t(combDelays[i]);
        network_.combs[i].state = 0.0f;  // a fresh network is silent, memories kept or not
    }
    for (int j = 0; j < AllpassCount; ++j) {
        network_.allpasses[j].offset = networkLayout.allpassOffsets[j];
        network_.allpasses[j].length = std::int32_t(allpassDelays[j]);
    }

    // channels x blockFrames cells, though a piece uses one per frame: the
    // pieces a long block is cut into are this long, and where a piece ends
    // each comb's state is rounded to single, so the size is part of the
    // sound. It is what the player's prepare always made.
    network_.wet = allocateWetBuffer(format.channels, format.blockFrames);
    bounded_ = allocateWetBuffer(format.channels, format.blockFrames, 2);  // two planes of a piece
    network_.cells = static_cast<float*>(std::calloc(std::size_t(delayMemoryLength + delayMemorySlack), sizeof(float)));
    if (network_.wet == nullptr || bounded_ == nullptr || network_.cells == nullptr) {
        release();
        return;
    }
    network_.wetCells = format.channels * format.blockFrames;

    for (CombLine& line : network_.combs) line.cursor = network_.cells + line.offset;
    for (AllpassLine& line : network_.allpasses) line.cursor = network_.cells + line.offset;
    network_.combRoomCombs = 0;

    mxcsr_ = AllExceptionsMasked | FlushToZero | (hasDenormalsAreZero() ? DenormalsAreZero : 0u);
    form_ = std::min(kernelLimit_, fastestKernelForm());
    for (std::uint32_t& count : piecesRun_) count = 0;

    // Derived in the mode the blocks run in, so that a coefficient too
    // small for a normal single is zero here as it would be there.
    std::uint32_t caller = enterEngineMode(mxcsr_);
    parameters.markAll();
    derive(format.sampleRate);
    leaveEngineMode(caller);
}

void ReverbEngine::derive(std::int32_t sampleRate) {
    deriveCoefficients(network_, parameters, sampleRate, keepCombMemories_);
}

void ReverbEngine::setDryLevel(double level) { dry_ = std::isnan(level) ? 1.0 : std::clamp(level, 0.0, 1.0); }

// The block in pieces of at most the wet buffer's room, after one
// derivation, in the engine's floating-point mode; the caller's mode is
// restored on return. `place` points a piece at the frames from `done` on.
template <class Place>
void ReverbEngine::run(const AudioFormat& format, Place place) {
    const std::uint32_t caller = enterEngineMode(mxcsr_);
    if (parameters.changed()) derive(format.sampleRate);  // most blocks change nothing

    Piece piece{};
    piece.mono = format.channels == 1;
    piece.dry = dry_;
    for (std::int32_t done = 0; done < format.blockFrames; done += piece.frames) {
        piece.frames = std::min(format.blockFrames - done, network_.wetCells);
        place(piece, done);
        ++piecesRun_[int(runPiece(form_, network_, parameters, piece))];
    }
    leaveEngineMode(caller);
}

void ReverbEngine::process(const AudioFormat& format, std::int16_t* samples) {
    if (!prepared() || samples == nullptr || !usable(format)) return;
    const std::ptrdiff_t stride = format.channels == 1 ? 1 : 2;
    run(format, [&](Piece& piece, std::int32_t done) { piece.samples = samples + done * stride; });
}

void ReverbEngine::process(const AudioFormat& format, const float* const* inputs, float* const* outputs) {
    if (!prepared() || inputs == nullptr || outputs == nullptr || !usable(format)) return;
    const int planes = format.channels == 1 ? 1 : 2;
    for (int c = 0; c < planes; ++c)
        if (inputs[c] == nullptr || outputs[c] == nullptr) return;
    run(format, [&](Piece& piece, std::int32_t done) {
        for (int c = 0; c < planes; ++c) {
            piece.inputs[c] = inputs[c] + done;
            piece.outputs[c] = outputs[c] + done;
        }
        piece.bounded = bounded_;  // where the input rule copies a plane a sample of which lies beyond the bound
        piece.boundedStride = network_.wetCells;
        piece.bound = inputBound;
    });
}
