// The compiled forms of the block kernel. Every form gives the same bits;
// they differ only in the instructions they need.
#pragma once

#include <cstdint>

enum class KernelForm : std::int32_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };
inline constexpr int KernelFormCount = 3;

// The fastest form this processor and system run and the build compiled:
// AVX-512 (its foundation set) where the processor has it and the system
// saves the 512-bit registers, else AVX2 where the processor has it and the
// system saves the 256-bit registers, else the baseline.
KernelForm fastestKernelForm();
