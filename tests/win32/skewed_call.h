// Calls a 32-bit entry point with two word arguments under the C convention,
// with the stack pointer `skew` bytes below a 32-byte boundary at the call:
// a host built for 4-byte stack alignment may call with any multiple of 4.
#pragma once

#include <cstdint>

// Returns the bytes the callee removed from the stack: 0 under the C
// convention, where the caller pops its arguments.
inline std::uint32_t skewedCall(const void* entry, std::uint32_t first, std::uint32_t second, std::uint32_t skew) {
    std::uint32_t target = std::uint32_t(reinterpret_cast<std::uintptr_t>(entry));
    // The gap left below the boundary, so that after the two 4-byte
    // arguments the stack pointer is `skew` below it.
    std::uint32_t gap = (skew + 24u) % 32u;
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-32, %%esp\n\t"
        "subl %%edi, %%esp\n\t"
        "movl %%esp, %%edi\n\t"
        "pushl %%ecx\n\t"
        "pushl %%edx\n\t"
        "call *%%eax\n\t"
        "movl %%edi, %%eax\n\t"
        "subl %%esp, %%eax\n\t"
        "movl %%esi, %%esp\n\t"
        : "+a"(target), "+d"(first), "+c"(second), "+D"(gap)
        :
        : "esi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
    return 8 - target;
}
