// The compiled forms of the block kernel. Every form gives the same bits;
// they differ only in the instructions they need.
#pragma once

#include <cstdint>

enum class KernelForm : std::int32_t { Baseline = 0, Avx2 = 1, Avx512 = 2 };
inline constexpr int KernelFormCount = 3;

// The form's name in reports and benchmarks.
constexpr const char* kernelFormName(KernelForm form) {
    switch (form) {
        case KernelForm::Avx512: return "AVX-512";
        case KernelForm::Avx2: return "AVX2";
        default: return "baseline";
    }
}

// What an x86 processor and its system report: CPUID leaf 1's ECX, leaf 7
// (subleaf 0)'s EBX, 0 where the processor has no leaf 7, and the low word
// of XCR0, 0 where the system does not let it be read (OSXSAVE clear).
struct ProcessorFeatures {
    std::uint32_t leaf1Ecx;
    std::uint32_t leaf7Ebx;
    std::uint32_t xcr0;
};

// The fastest form those words allow: AVX-512 (its foundation set) where
// the processor has it and the system saves the 512-bit registers, else
// AVX2 where the processor has it (and AVX) and the system saves the
// 256-bit registers, else the baseline.
KernelForm kernelFormFor(const ProcessorFeatures& features);

// The fastest form this processor and system run and the build compiled:
// kernelFormFor this processor's words where the x86 forms are built, else
// the baseline.
KernelForm fastestKernelForm();
