// The kernel for the build's baseline instruction set (SSE2 on x86).
#define QX_KERNEL baselineKernel
#include "reverb/kernel_body.h"
