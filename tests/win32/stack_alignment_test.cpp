// Every kernel form called the way a 32-bit Windows player may call it: with
// the stack only 4-byte aligned. The vector forms keep 16- and 32-byte
// values on the stack; a form that relied on the caller's alignment would
// fault here (or compute from the wrong cells), at some skew or other.
//
// The DLL runs the fastest form the processor has; the same record and
// engine linked into this program run each form in turn.
#include "program_folder.h"
#include "reference_reverb.h"
#include "render_cases.h"
#include "skewed_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t Rate = 44100, BlockFrames = 576, Blocks = 24;  // Blocks: frames per call, calls

// The literal form's output for the default settings.
std::vector<std::int16_t> referenceRender(std::int32_t channels) {
    ReferenceReverb ref;
    ref.channels = channels;
    ref.blockFrames = BlockFrames;
    ref.prepare();
    const std::int32_t stride = channels == 1 ? 1 : 2;
    std::vector<std::int16_t> s = renderSignal(BlockFrames * Blocks, stride, Rate);
    for (std::int32_t b = 0; b < Blocks; ++b)
        ref.process(s.data() + std::size_t(b) * BlockFrames * stride, BlockFrames);
    return s;
}

// Prepares the record (with default settings) and calls its process for
// every block at the next stack skew in turn: 0, 4, ... 28 bytes below a
// 32-byte boundary.
std::vector<std::int16_t> skewedRender(EffectModule* module, std::int32_t channels) {
    module->sampleRate = Rate;
    module->channels = channels;
    module->blockFrames = BlockFrames;
    module->prepare(module);
    const std::int32_t stride = channels == 1 ? 1 : 2;
    std::vector<std::int16_t> s = renderSignal(BlockFrames * Blocks, stride, Rate);
    const auto self = std::uint32_t(reinterpret_cast<std::uintptr_t>(module));
    for (std::int32_t b = 0; b < Blocks; ++b) {
        const auto block =
            std::uint32_t(reinterpret_cast<std::uintptr_t>(s.data() + std::size_t(b) * BlockFrames * stride));
        skewedCall(reinterpret_cast<const void*>(module->process), self, block, std::uint32_t(b % 8) * 4u);
    }
    return s;
}

void expectSame(const std::vector<std::int16_t>& got, const std::vector<std::int16_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    std::size_t first = 0;
    while (first < got.size() && got[first] == want[first]) ++first;
    EXPECT_EQ(first, got.size()) << "first difference at sample " << first;
}

TEST(MisalignedStack, TheDllsFormRendersLikeTheReference) {
    const std::string bin = programFolder();
    const std::string dir = bin + "stack_alignment_tests.plugins\\";
    CreateDirectoryA(dir.c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((bin + "dsp_quillox.dll").c_str(), (dir + "dsp_quillox.dll").c_str(), FALSE));
    HMODULE dll = LoadLibraryA((dir + "dsp_quillox.dll").c_str());
    ASSERT_NE(dll, nullptr);
    using GetHeader = PluginHeader*(QX_CALL*)();
    auto getHeader = reinterpret_cast<GetHeader>(reinterpret_cast<void*>(GetProcAddress(dll, "winampDSPGetHeader")));
    ASSERT_NE(getHeader, nullptr);
    EffectModule* module = getHeader()->moduleAt(0);
    for (std::int32_t channels : {2, 1}) {
        SCOPED_TRACE(testing::Message() << channels << " channels");
        expectSame(skewedRender(module, channels), referenceRender(channels));
    }
    std::printf("the DLL chooses the %s form on this processor\n", kernelFormName(fastestKernelForm()));
    EXPECT_TRUE(FreeLibrary(dll));
}

TEST(MisalignedStack, EveryFormRendersLikeTheReference) {
    for (int f = 0; f <= int(fastestKernelForm()); ++f) {
        const KernelForm form = KernelForm(f);
        for (std::int32_t channels : {2, 1}) {
            SCOPED_TRACE(testing::Message() << "form " << int(form) << ", " << channels << " channels");
            moduleEngine.limitKernel(form);
            expectSame(skewedRender(&effectModule, channels), referenceRender(channels));
            EXPECT_EQ(moduleEngine.piecesRun(form), std::uint32_t(Blocks));
        }
    }
}

}  // namespace
