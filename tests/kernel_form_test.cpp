// The kernel form chosen from the processor's and the system's words, on a
// table of feature sets: a form is taken only where the processor has its
// instructions and the system saves its registers.
#include "reverb/kernel_form.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t OsXsave = 1u << 27, Avx = 1u << 28;                                             // leaf 1, ECX
constexpr std::uint32_t Avx2 = 1u << 5, Avx512F = 1u << 16;                                             // leaf 7, EBX
constexpr std::uint32_t Sse = 0x02, AvxState = 0x04, Opmask = 0x20, ZmmHigh256 = 0x40, HighZmm = 0x80;  // XCR0
// 0x01 is the x87 state, which XCR0 always has set. The sums are 0x07 for AVX and 0xE7 for
// AVX-512; a form needs every bit of its sum, not just some.
constexpr std::uint32_t SaveAvx = 0x01 | Sse | AvxState, SaveAvx512 = SaveAvx | Opmask | ZmmHigh256 | HighZmm;

TEST(KernelForms, ChosenFromTheProcessorsAndTheSystemsWords) {
    struct Case {
        const char* name;
        // In the order of the constants above: leaf 1 ECX, leaf 7 EBX, XCR0.
        ProcessorFeatures words;
        KernelForm form;
    };
    // Many rows take one requirement away from a set that would otherwise reach a higher form.
    // Losing any one of the three AVX-512 states falls back to Avx2, but losing AVX2 while
    // AVX-512F remains falls to Baseline, because the forms build on each other. XCR0 is 0 where
    // OsXsave is clear, since it cannot be read then. The last row shows that unrelated bits do no
    // harm.
    const Case cases[] = {
        {"no AVX", {OsXsave, Avx2 | Avx512F, SaveAvx512}, KernelForm::Baseline},
        {"nothing at all", {0, 0, 0}, KernelForm::Baseline},
        {"AVX, system without XSAVE", {Avx, Avx2 | Avx512F, 0}, KernelForm::Baseline},
        {"AVX, system saving SSE only", {OsXsave | Avx, Avx2, 0x01 | Sse}, KernelForm::Baseline},
        {"AVX, system saving AVX but not SSE", {OsXsave | Avx, Avx2, 0x01 | AvxState}, KernelForm::Baseline},
        {"AVX without AVX2", {OsXsave | Avx, Avx512F, SaveAvx512}, KernelForm::Baseline},
        {"AVX2 without AVX-512", {OsXsave | Avx, Avx2, SaveAvx512}, KernelForm::Avx2},
        {"AVX2, system saving AVX only", {OsXsave | Avx, Avx2, SaveAvx}, KernelForm::Avx2},
        {"AVX-512, system saving AVX only", {OsXsave | Avx, Avx2 | Avx512F, SaveAvx}, KernelForm::Avx2},
        {"AVX-512, no opmask state", {OsXsave | Avx, Avx2 | Avx512F, SaveAvx512 & ~Opmask}, KernelForm::Avx2},
        {"AVX-512, no upper ZMM halves", {OsXsave | Avx, Avx2 | Avx512F, SaveAvx512 & ~ZmmHigh256}, KernelForm::Avx2},
        {"AVX-512, no ZMM16-31", {OsXsave | Avx, Avx2 | Avx512F, SaveAvx512 & ~HighZmm}, KernelForm::Avx2},
        {"AVX-512 and all its state", {OsXsave | Avx, Avx2 | Avx512F, SaveAvx512}, KernelForm::Avx512},
        {"every bit set", {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, KernelForm::Avx512},
    };
    for (const Case& c : cases) EXPECT_EQ(kernelFormFor(c.words), c.form) << c.name;
}

}  // namespace
