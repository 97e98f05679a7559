#include "reverb/network.h"

#include "reverb/kernel.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(QX_HAVE_AVX2_KERNEL)
#include <cpuid.h>
#endif

constinit CombLine combLines[CombCount] = {};
constinit AllpassLine allpassLines[AllpassCount] = {};
constinit float* delayMemory = nullptr;
constinit std::int32_t delayMemoryLength = 0;
constinit float* wetBuffer = nullptr;
constinit std::int32_t wetBufferCells = 0;
constinit KernelPath kernelPath = KernelBaseline;

namespace {

void releaseBuffers() {
    std::free(delayMemory);
    std::free(wetBuffer);
    delayMemory = nullptr;
    wetBuffer = nullptr;
    wetBufferCells = 0;
}

// Room for channels x blockFrames floats, or null when that many cannot be
// addressed or allocated.
float* allocateWetBuffer(std::int32_t channels, std::int32_t blockFrames) {
    std::uint64_t cells = std::uint64_t(channels) * std::uint64_t(blockFrames);
    if (cells > std::uint64_t(PTRDIFF_MAX) / sizeof(float) || cells > std::uint64_t(INT32_MAX)) return nullptr;
    return static_cast<float*>(std::malloc(std::size_t(cells) * sizeof(float)));
}

// MXCSR while the engine computes: flush-to-zero (bit 15), all exceptions
// masked (bits 7-12), round to nearest; denormals-are-zero (bit 6) is added
// by buildNetwork where the processor has it.
constexpr std::uint32_t FlushToZero = 0x8000u, DenormalsAreZero = 0x0040u, AllExceptionsMasked = 0x1F80u;
constinit std::uint32_t engineMxcsr = AllExceptionsMasked | FlushToZero;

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

std::uint32_t enterEngineMode() {
    std::uint32_t caller = _mm_getcsr();
    _mm_setcsr(engineMxcsr);
    return caller;
}
void leaveEngineMode(std::uint32_t caller) { _mm_setcsr(caller); }
#else
bool hasDenormalsAreZero() { return false; }
std::uint32_t enterEngineMode() { return 0; }
void leaveEngineMode(std::uint32_t) {}
#endif

void processPiece(bool mono, std::int16_t* samples, int frames) {
#if defined(QX_HAVE_AVX2_KERNEL)
    if (kernelPath == KernelAvx2) {
        avx2Kernel::reverbPiece(mono, samples, frames);
        return;
    }
#endif
    baselineKernel::reverbPiece(mono, samples, frames);
}

}  // namespace

void buildNetwork(const AudioFormat& format) {
    releaseBuffers();
    if (format.channels < 1 || format.blockFrames < 1) return;

    std::int32_t position = 0;
    for (CombLine& line : combLines) {
        line.offset = position;
        line.length = std::int32_t(combDelays[&line - combLines]);
        position += line.length;
    }
    for (AllpassLine& line : allpassLines) {
        line.offset = position;
        line.length = std::int32_t(allpassDelays[&line - allpassLines]);
        position += line.length;
    }
    delayMemoryLength = position;

    wetBuffer = allocateWetBuffer(format.channels, format.blockFrames);
    delayMemory = static_cast<float*>(std::calloc(std::size_t(delayMemoryLength), sizeof(float)));
    if (wetBuffer == nullptr || delayMemory == nullptr) {
        releaseBuffers();
        return;
    }
    wetBufferCells = format.channels * format.blockFrames;

    for (CombLine& line : combLines) line.cursor = delayMemory + line.offset;
    for (AllpassLine& line : allpassLines) line.cursor = delayMemory + line.offset;

    if (hasDenormalsAreZero()) engineMxcsr |= DenormalsAreZero;
    kernelPath = fastestKernelPath();

    // Derived in the mode the blocks run in, so that a coefficient too
    // small for a normal single is zero here as it would be there.
    std::uint32_t caller = enterEngineMode();
    dirtySet.store(DirtyAll, std::memory_order_release);
    deriveCoefficients(format.sampleRate);
    leaveEngineMode(caller);
}

void processBlock(const AudioFormat& format, std::int16_t* samples) {
    if (wetBuffer == nullptr || samples == nullptr || format.channels < 1 || format.blockFrames < 1) return;

    std::uint32_t caller = enterEngineMode();
    deriveCoefficients(format.sampleRate);

    const bool mono = format.channels == 1;
    const int stride = mono ? 1 : 2;
    for (std::int32_t done = 0; done < format.blockFrames;) {
        std::int32_t frames = format.blockFrames - done;
        if (frames > wetBufferCells) frames = wetBufferCells;
        processPiece(mono, samples + std::ptrdiff_t(done) * stride, frames);
        done += frames;
    }
    leaveEngineMode(caller);
}

KernelPath fastestKernelPath() {
#if defined(QX_HAVE_AVX2_KERNEL)
    // AVX2 in the processor, and the system saving the 256-bit registers
    // (OSXSAVE, and XCR0 holding the SSE and AVX state).
    unsigned a, b, c, d;
    if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
        unsigned xcr0Low, xcr0High;
        __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
        if ((xcr0Low & 6u) == 6u && __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2)) return KernelAvx2;
    }
#endif
    return KernelBaseline;
}
