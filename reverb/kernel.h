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
    // Float pieces: room for the input planes brought within ±bound (two
    // planes, `boundedStride` cells apart) where a sample lies beyond it;
    // null: the planes are taken as they are.
    float* bounded;
    std::int32_t boundedStride;
    float bound;
};

// Each form's entry runs one piece and returns the form its code was
// compiled as. It checks the piece as the engine asks, at the set's widest
// vectors: first, where `bounded` is set, whether every input sample lies
// within ±bound (a NaN does not), taking the planes brought within it
// where one does not (the piece then reads them from there); after the
// piece, it empties a network in which a state or a wet value is not
// finite.
#define QX_KERNEL_ENTRY(ns)                                                                          \
    namespace ns {                                                                                   \
    KernelForm reverbPiece(DelayNetwork& network, const SharedParameters& parameters, Piece& piece); \
    }

QX_KERNEL_ENTRY(baselineKernel)
#if defined(QX_HAVE_AVX2_KERNEL)  // set by the build where it compiles the x86 forms
QX_KERNEL_ENTRY(avx2Kernel)
QX_KERNEL_ENTRY(avx512Kernel)
#endif

#undef QX_KERNEL_ENTRY
