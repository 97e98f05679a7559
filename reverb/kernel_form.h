// The compiled forms of the block kernel. Every form gives the same bits;
// they differ only in the instructions they need.
#pragma once

#include <cstdint>

enum class KernelForm : std::int32_t { Baseline = 0, Avx2 = 1 };
inline constexpr int KernelFormCount = 2;

// The fastest form this processor and system run: AVX2 where the processor
// has it, the system saves the 256-bit registers and the build compiled it.
KernelForm fastestKernelForm();
