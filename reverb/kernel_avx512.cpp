// The kernel with 512-bit conversions (AVX-512 foundation, which brings
// AVX2), for x86 processors that have it; chosen at prepare (see
// fastestKernelForm). Built without FMA contraction: products and sums stay
// separately rounded, and the build check disassembles it for stray fused
// multiply-adds.
#define QX_KERNEL avx512Kernel
#include "reverb/kernel_body.h"
