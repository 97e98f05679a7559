// The kernel with 256-bit vectors, for x86 processors that have AVX2;
// chosen at prepare (see fastestKernelForm). Built without FMA: products
// and sums stay separately rounded.
#define QX_KERNEL avx2Kernel
#include "reverb/kernel_body.h"
