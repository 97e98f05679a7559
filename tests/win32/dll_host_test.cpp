// dsp_quillox.dll driven as a 32-bit Windows player drives it: loaded with
// LoadLibraryA from a plug-in folder, the header found by name, the module
// record read as the host's 32-bit words, the entry points called through
// the record with the C calling convention.
#include "program_folder.h"
#include "render_cases.h"
#include "reference_reverb.h"
#include "skewed_call.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

using GetHeader = PluginHeader*(QX_CALL*)();

// A plug-in folder of our own beside the test, holding a copy of the built
// DLL and whatever settings file a test leaves there.
const std::string& pluginFolder() {
    static const std::string folder = [] {
        std::string bin = programFolder();
        std::string dir = bin + "dll_host_tests.plugins\\";
        CreateDirectoryA(dir.c_str(), nullptr);
        CopyFileA((bin + "dsp_quillox.dll").c_str(), (dir + "dsp_quillox.dll").c_str(), FALSE);
        return dir;
    }();
    return folder;
}

// Each test gets the DLL freshly loaded into the process and unloads it.
class PlayerHost : public testing::Test {
protected:
    void SetUp() override {
        DeleteFileA((pluginFolder() + "plugin.ini").c_str());
        dll = LoadLibraryA((pluginFolder() + "dsp_quillox.dll").c_str());
        ASSERT_NE(dll, nullptr) << "LoadLibraryA failed: " << GetLastError();
        getHeader = reinterpret_cast<GetHeader>(reinterpret_cast<void*>(GetProcAddress(dll, "winampDSPGetHeader")));
        ASSERT_NE(getHeader, nullptr);
        header = getHeader();
        ASSERT_NE(header, nullptr);
        module = header->moduleAt(0);
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        if (dll != nullptr) {
            EXPECT_TRUE(FreeLibrary(dll));
        }
    }

    bool insideImage(const void* p) const {
        auto base = reinterpret_cast<const unsigned char*>(dll);
        auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
        auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        auto at = static_cast<const unsigned char*>(p);
        return at >= base && at < base + nt->OptionalHeader.SizeOfImage;
    }
    const std::uint32_t* words(const void* record) const { return static_cast<const std::uint32_t*>(record); }
    const void* pointerAt(const void* record, int word) const {
        return reinterpret_cast<const void*>(std::uintptr_t(words(record)[word]));
    }

    HMODULE dll = nullptr;
    GetHeader getHeader = nullptr;
    PluginHeader* header = nullptr;
    EffectModule* module = nullptr;
};

// The header and the module record, read word by word at the host's offsets
// straight after load.
TEST_F(PlayerHost, RecordsAsTheHostReadsThem) {
    EXPECT_EQ(getHeader(), header);
    EXPECT_TRUE(insideImage(header));
    EXPECT_EQ(words(header)[0], 16u);
    EXPECT_STREQ(static_cast<const char*>(pointerAt(header, 1)), "Quillox! Effect Library v1.0");
    const void* lookup = pointerAt(header, 2);
    EXPECT_TRUE(insideImage(lookup));
    for (std::int32_t index : {1, -1, 2, INT_MAX, INT_MIN}) EXPECT_EQ(header->moduleAt(index), nullptr) << index;
    EXPECT_EQ(header->moduleAt(0), module);

    EXPECT_TRUE(insideImage(module));
    EXPECT_STREQ(static_cast<const char*>(pointerAt(module, 0)), "Quillox! Reverb");
    for (int word : {1, 2, 3, 4, 5, 13}) EXPECT_EQ(words(module)[word], 0u) << "word " << word;
    for (int word = 6; word <= 12; ++word) {
        EXPECT_TRUE(insideImage(pointerAt(module, word))) << "word " << word;
        for (int other = 6; other < word; ++other)
            EXPECT_NE(words(module)[word], words(module)[other]) << "words " << other << " and " << word;
    }
}

// Under a callee-pops convention the player's stack would drift on every
// call; the export and every entry point leave the arguments to the caller.
// Each is also called at every 4-byte stack alignment a host may use.
TEST_F(PlayerHost, EveryEntryPointUsesTheCConvention) {
    module->dllInstance = dll;
    module->sampleRate = 44100;
    module->channels = 2;
    module->blockFrames = 576;
    std::vector<std::int16_t> block = renderSignal(576, 2, 44100);
    auto self = std::uint32_t(reinterpret_cast<std::uintptr_t>(module));
    auto samples = std::uint32_t(reinterpret_cast<std::uintptr_t>(block.data()));
    struct Entry {
        const char* name;
        const void* address;
        std::uint32_t first, second;
    };
    for (std::uint32_t skew = 0; skew < 32; skew += 4) {
        for (Entry e : {Entry{"winampDSPGetHeader", reinterpret_cast<const void*>(getHeader), 0, 0},
                        Entry{"moduleAt", reinterpret_cast<const void*>(header->moduleAt), 0, 0},
                        Entry{"init", reinterpret_cast<const void*>(module->init), self, 0},
                        Entry{"prepare", reinterpret_cast<const void*>(module->prepare), self, 0},
                        Entry{"process", reinterpret_cast<const void*>(module->process), self, samples},
                        Entry{"spare1", reinterpret_cast<const void*>(module->spare1), self, samples},
                        Entry{"spare2", reinterpret_cast<const void*>(module->spare2), 0xFFFFFFFFu, 0},
                        Entry{"spare3", reinterpret_cast<const void*>(module->spare3), 7, 0x80000000u}}) {
            EXPECT_EQ(skewedCall(e.address, e.first, e.second, skew), 0u) << e.name << " skew " << skew;
        }
    }
    // The block went through eight prepares and eight process calls intact.
    EXPECT_NE(block, renderSignal(576, 2, 44100));
}

// Before prepare there is nothing to reverberate with; a player that calls
// process early gets its block back, and the spares do nothing in any state.
TEST_F(PlayerHost, EarlyAndSpareCallsLeaveTheBlock) {
    module->dllInstance = dll;
    module->sampleRate = 44100;
    module->channels = 2;
    module->blockFrames = 576;
    std::vector<std::int16_t> block = renderSignal(576, 2, 44100);
    const std::vector<std::int16_t> in = block;
    using AnyArguments = void(QX_CALL*)(void*, int, long);
    module->spare1();
    reinterpret_cast<AnyArguments>(module->spare2)(module, -1, LONG_MAX);
    reinterpret_cast<AnyArguments>(module->spare3)(nullptr, INT_MIN, 0);
    module->process(module, block.data());
    EXPECT_EQ(block, in);
    EXPECT_EQ(module->init(module), 0);  // no settings file in the folder
    EffectModule copy = *module;
    EXPECT_EQ(module->prepare(&copy), 0);
    module->process(module, block.data());
    EXPECT_EQ(block, in) << "a copy of the record was prepared";
}

// The shared cases, each with its settings file beside the DLL, against the
// literal reference: mono and stereo, several rates, block sizes and every
// quality.
TEST_F(PlayerHost, RendersEveryCaseLikeTheReference) {
    std::uint32_t ownFields[14];
    std::memcpy(ownFields, module, sizeof ownFields);
    for (const RenderCase& c : renderCases()) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSettingsFile(pluginFolder() + "plugin.ini", c.settings));
        std::vector<std::int16_t> out = renderThroughModule(module, dll, c);

        ReferenceReverb ref;
        ref.amount = c.settings.amount;
        ref.time = c.settings.time;
        ref.lowpass = c.settings.lowpass;
        ref.gain = c.settings.gain;
        ref.quality = c.settings.quality;
        ref.sampleRate = c.sampleRate;
        ref.channels = c.channels;
        ref.blockFrames = c.blockFrames;
        ref.prepare();
        const std::int32_t stride = c.channels == 1 ? 1 : 2;
        std::vector<std::int16_t> expected = renderSignal(c.blockFrames * c.blocks, stride, c.sampleRate);
        for (std::int32_t b = 0; b < c.blocks; ++b)
            ref.process(expected.data() + std::size_t(b) * std::size_t(c.blockFrames) * std::size_t(stride),
                        c.blockFrames);
        ASSERT_EQ(out.size(), expected.size());
        std::size_t first = 0;
        while (first < out.size() && out[first] == expected[first]) ++first;
        EXPECT_EQ(first, out.size()) << "first difference at sample " << first;
    }
    EXPECT_EQ(module->init(module), 0);  // with a settings file
    // The library writes none of its record's fields, only the host does.
    for (int word : {0, 6, 7, 8, 9, 10, 11, 12, 13}) EXPECT_EQ(words(module)[word], ownFields[word]) << "word " << word;
}

}  // namespace
