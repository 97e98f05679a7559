// The block kernel: comb pass, allpass pass and output stage over one piece
// of a block (at most the wet buffer's room), on the network's lines and
// gains, each pass at the quality it reads as it starts. Compiled once per
// instruction set; every form gives the same bits.
//
// Audio thread only, inside processBlock, after the coefficients are
// derived and with the engine's floating-point mode in force.
#pragma once

#include <cstdint>

#define QX_KERNEL_ENTRY(ns)                                                                    \
    namespace ns {                                                                             \
    void reverbPiece(bool mono, std::int16_t* samples, int frames);                           \
    }

QX_KERNEL_ENTRY(baselineKernel)
#if defined(__x86_64__)
#define QX_HAVE_AVX2_KERNEL 1
QX_KERNEL_ENTRY(avx2Kernel)
#endif

#undef QX_KERNEL_ENTRY
