// The block kernel: comb pass, allpass pass and output stage over one piece
// of a block (at most the wet buffer's room), on one engine's network and
// gains, each pass at the quality it reads as it starts. Compiled once per
// instruction set; every form gives the same bits.
//
// Audio thread only, inside the engine's process, after the coefficients
// are derived and with the engine's floating-point mode in force.
#pragma once

#include "reverb/kernel_form.h"
#include "reverb/network.h"
#include "reverb/shared_parameters.h"

#include <cstdint>

// What one piece reads and writes: 16-bit PCM in place (`samples`), or
// float planes (`inputs`, `outputs`; only the first of each when mono).
struct Piece {
    std::int16_t* samples;
    const float* inputs[2];
    float* outputs[2];
    bool mono;
    int frames;
    double dry;  // level of the dry signal; 1 leaves it as it is
};

// Each form's entry returns the form its code was compiled as. Beside it,
// the engine's checks of every piece, at the set's widest vectors: whether
// every one of n samples of one plane or two (`second` may be null) lies
// within ±bound (a NaN does not), and, after the piece, the emptying of a
// network in which a state or a wet value is not finite.
#define QX_KERNEL_ENTRY(ns)                                                                                \
    namespace ns {                                                                                         \
    KernelForm reverbPiece(DelayNetwork& network, const SharedParameters& parameters, const Piece& piece); \
    bool allWithin(const float* first, const float* second, std::int32_t n, float bound);                  \
    void clearWhereNotFinite(DelayNetwork& network, std::int32_t frames);                                  \
    }

QX_KERNEL_ENTRY(baselineKernel)
#if defined(QX_HAVE_AVX2_KERNEL)  // set by the build where it compiles the x86 forms
QX_KERNEL_ENTRY(avx2Kernel)
QX_KERNEL_ENTRY(avx512Kernel)
#endif

#undef QX_KERNEL_ENTRY
