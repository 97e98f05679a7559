#include "plugin/module.h"
#include "reference_reverb.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <climits>
#include <cstring>

namespace {

// A host that drives the entry points in the order a player does.
struct Host {
    EffectModule* module;
    void start(std::int32_t rate, std::int32_t channels, std::int32_t blockFrames) {
        module->sampleRate = rate;
        module->channels = channels;
        module->blockFrames = blockFrames;
        module->init(module);
        module->prepare(module);
    }
    std::vector<std::int16_t> render(std::vector<std::int16_t> samples) {
        const std::size_t stride = module->channels == 1 ? 1 : 2;
        const std::size_t block = std::size_t(module->blockFrames) * stride;
        for (std::size_t at = 0; at + block <= samples.size(); at += block)
            module->process(module, samples.data() + at);
        return samples;
    }
};

class Module : public testing::Test {
protected:
    void SetUp() override {
        restoreDefaults(moduleEngine.parameters);
        moduleEngine.prepare({44100, 2, 576});
    }
    Host host{moduleAt(0)};
};

TEST_F(Module, RecordsReadLikeTheirTables) {
    PluginHeader* header = winampDSPGetHeader();
    EXPECT_EQ(header, winampDSPGetHeader());
    EXPECT_EQ(header->version, 16);
    EXPECT_STREQ(header->description, "Quillox! Effect Library v1.0");
    EXPECT_EQ(header->moduleAt, &moduleAt);
    for (std::int32_t index : {1, -1, INT_MAX, INT_MIN}) EXPECT_EQ(header->moduleAt(index), nullptr) << index;
    EffectModule* m = header->moduleAt(0);
    ASSERT_EQ(m, &effectModule);
    EXPECT_STREQ(m->description, "Quillox! Reverb");
    EXPECT_EQ(m->configure, &configure);
    EXPECT_EQ(m->init, &init);
    EXPECT_EQ(m->prepare, &prepare);
    EXPECT_EQ(m->process, &process);
    EXPECT_EQ(m->spare1, &spare1);
    EXPECT_EQ(m->spare2, &spare2);
    EXPECT_EQ(m->spare3, &spare3);
    EXPECT_EQ(m->reserved, 0);
}

TEST_F(Module, InitAndConfigureReturnTheirResults) {
    std::uint32_t before = moduleEngine.parameters.pendingChanges();
    EXPECT_EQ(host.module->init(host.module), 0);
    EXPECT_EQ(moduleEngine.parameters.pendingChanges(), before);
    EXPECT_EQ(host.module->configure(host.module), -1);  // no test acts as the user, so no dialog can be shown
}

// A copy of the record, even with another format, is not ours: prepare
// leaves buffers and coefficients alone and still returns 0.
TEST_F(Module, PrepareActsOnlyOnItsOwnRecord) {
    host.start(44100, 2, 576);
    float* buffer = moduleEngine.network().wet;
    float feedback = moduleEngine.network().combs[2].feedback;
    EffectModule copy = *host.module;
    copy.sampleRate = 8000;
    copy.blockFrames = 16;
    EXPECT_EQ(copy.prepare(&copy), 0);
    EXPECT_EQ(moduleEngine.network().wet, buffer);
    EXPECT_EQ(moduleEngine.network().wetCells, 2 * 576);
    EXPECT_EQ(moduleEngine.network().combs[2].feedback, feedback);
    EXPECT_EQ(host.module->prepare(host.module), 0);
    EXPECT_EQ(delayMemoryLength, 10579);
}

std::vector<std::int16_t> referenceRender(std::vector<std::int16_t> s, int channels, int frames, int pieceFrames,
                                          int wetRoom, int quality = 2) {
    ReferenceReverb ref;
    ref.channels = channels;
    ref.blockFrames = wetRoom;
    ref.quality = quality;
    ref.prepare();
    const int stride = channels == 1 ? 1 : 2;
    for (int at = 0; at + pieceFrames <= frames; at += pieceFrames) ref.process(s.data() + at * stride, pieceFrames);
    return s;
}

// Calls outside the host's order leave the block as it is and the module
// usable; each row sets up one such call.
TEST_F(Module, CallsOutOfOrderLeaveTheBlockUnchanged) {
    struct Case {
        const char* what;
        std::int32_t prepChannels, prepFrames, procChannels, procFrames;
    };
    for (Case c : {Case{"no network after a failed allocation", INT_MAX, INT_MAX, 2, 576},
                   Case{"no channels at prepare", 0, 576, 2, 576}, Case{"no frames at prepare", 2, 0, 2, 576},
                   Case{"negative format at prepare", -2, -576, 2, 576}, Case{"no channels at process", 2, 576, 0, 576},
                   Case{"negative frames at process", 2, 576, 2, -5}, Case{"no frames at process", 1, 576, 1, 0}}) {
        SCOPED_TRACE(c.what);
        host.start(44100, c.prepChannels, c.prepFrames);
        host.module->channels = c.procChannels;
        host.module->blockFrames = c.procFrames;
        std::vector<std::int16_t> block = testSignal(576, 2);
        std::vector<std::int16_t> in = block;
        host.module->process(host.module, block.data());
        EXPECT_EQ(block, in);
        host.module->process(host.module, nullptr);
    }
    // A later good prepare brings the reverb back from silence.
    host.start(44100, 2, 576);
    std::vector<std::int16_t> in = testSignal(576 * 8, 2);
    EXPECT_EQ(host.render(in), referenceRender(in, 2, 576 * 8, 576, 576 * 2));
}

// After a good prepare, a bad process call leaves the network where it was.
TEST_F(Module, RejectedBlocksDoNotDisturbTheNetwork) {
    host.start(44100, 1, 576);
    std::vector<std::int16_t> in = testSignal(576 * 6, 1);
    std::vector<std::int16_t> out = in;
    for (int b = 0; b < 6; ++b) {
        if (b == 3) {
            host.module->blockFrames = 0;
            host.module->process(host.module, out.data());
            host.module->blockFrames = 576;
            host.module->process(host.module, nullptr);  // a good format, but no block
        }
        host.module->process(host.module, out.data() + b * 576);
    }
    EXPECT_EQ(out, referenceRender(in, 1, 576 * 6, 576, 576));
}

// A block larger than the prepared wet buffer runs in pieces that fit; a
// smaller one runs normally.
TEST_F(Module, BlockSizeChangesWithoutPrepare) {
    struct Case {
        std::int32_t channels, prepared, used, piece;
    };
    for (Case c : {Case{1, 64, 1024, 64}, Case{2, 64, 1024, 128}, Case{1, 576, 100, 100}, Case{2, 1, 50, 2}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.prepared << "->" << c.used);
        host.start(44100, c.channels, c.prepared);
        host.module->blockFrames = c.used;
        std::vector<std::int16_t> in = testSignal(c.used * 4, c.channels == 1 ? 1 : 2);
        std::vector<std::int16_t> expected =
            referenceRender(in, c.channels, c.used * 4, c.piece, c.channels * c.prepared);
        ASSERT_EQ(c.used % c.piece, 0) << "the reference runs whole pieces";
        EXPECT_EQ(host.render(in), expected);
    }
}

TEST_F(Module, QualityOutsideTheLevelsActsAsTheNearest) {
    struct Case {
        std::int32_t stored, acts;
    };
    for (Case c : {Case{-1, 0}, {INT_MIN, 0}, {3, 2}, {INT_MAX, 2}}) {
        SCOPED_TRACE(c.stored);
        host.start(44100, 2, 576);
        moduleEngine.parameters.set(Parameter::Quality, c.stored);
        std::vector<std::int16_t> in = testSignal(576 * 6, 2);
        EXPECT_EQ(host.render(in), referenceRender(in, 2, 576 * 6, 576, 1152, c.acts));
        EXPECT_EQ(moduleEngine.parameters.get(Parameter::Quality), c.stored);
    }
}

TEST_F(Module, SpareEntryPointsChangeNothing) {
    host.start(44100, 2, 576);
    std::vector<std::int16_t> in = testSignal(576 * 6, 2);
    std::vector<std::int16_t> out = in;
    using AnyArguments = void (*)(void*, int, long);
    for (int b = 0; b < 6; ++b) {
        host.module->spare1();
        reinterpret_cast<AnyArguments>(host.module->spare2)(host.module, b, -1);
        reinterpret_cast<AnyArguments>(host.module->spare3)(nullptr, INT_MAX, 0);
        host.module->process(host.module, out.data() + b * 1152);
    }
    EXPECT_EQ(out, referenceRender(in, 2, 576 * 6, 576, 1152));
}

// A few seconds of a fixed signal through the entry points, mono and
// stereo, at every quality. The checksums were taken once from this build
// after the engine agreed with the literal reference; they pin the output
// so that later optimisation cannot drift.
TEST_F(Module, GoldenRender) {
    struct Case {
        std::int32_t channels, quality;
        std::uint64_t sum;
    };
    for (Case c : {Case{2, 2, 0x2200422ed8cbd55cull}, Case{1, 2, 0x9fa0b1f818821f20ull},
                   Case{2, 1, 0x882e449fff3970d8ull}, Case{1, 0, 0xa8d229156bfec4e6ull}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " q" << c.quality);
        host.start(44100, c.channels, 576);
        moduleEngine.parameters.set(Parameter::Quality, c.quality);
        std::vector<std::int16_t> out = host.render(testSignal(576 * 230, c.channels));
        EXPECT_EQ(checksum(out), c.sum) << std::hex << checksum(out);
    }
}

#if !defined(_WIN32)
// The loadable module itself, freshly loaded: its own copy of the records
// and the state a player finds. The Windows DLL has its own host-style test.
TEST(LoadableModule, FreshlyLoadedState) {
    void* library = dlopen(QUILLOX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto getHeader = reinterpret_cast<PluginHeader* (*)()>(dlsym(library, "winampDSPGetHeader"));
    ASSERT_NE(getHeader, nullptr);
    EXPECT_EQ(dlsym(library, "moduleAt"), nullptr);
    PluginHeader* header = getHeader();
    EXPECT_NE(header, winampDSPGetHeader());  // not the test's own copy
    EffectModule* m = header->moduleAt(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->parentWindow, nullptr);
    EXPECT_EQ(m->dllInstance, nullptr);
    EXPECT_EQ(m->sampleRate, 0);
    EXPECT_EQ(m->channels, 0);
    EXPECT_EQ(m->blockFrames, 0);
    EXPECT_EQ(m->reserved, 0);
    void* entries[] = {reinterpret_cast<void*>(m->configure), reinterpret_cast<void*>(m->init),
                       reinterpret_cast<void*>(m->prepare),   reinterpret_cast<void*>(m->process),
                       reinterpret_cast<void*>(m->spare1),    reinterpret_cast<void*>(m->spare2),
                       reinterpret_cast<void*>(m->spare3)};
    for (void* e : entries) EXPECT_NE(e, nullptr);

    // process before any prepare: nothing to reverberate with, block unchanged.
    m->sampleRate = 44100;
    m->channels = 2;
    m->blockFrames = 576;
    std::vector<std::int16_t> block = testSignal(576, 2);
    std::vector<std::int16_t> in = block;
    m->process(m, block.data());
    EXPECT_EQ(block, in);

    Host fresh{m};
    fresh.start(44100, 2, 576);
    std::vector<std::int16_t> signal = testSignal(576 * 20, 2);
    EXPECT_EQ(fresh.render(signal), referenceRender(signal, 2, 576 * 20, 576, 1152));
    dlclose(library);
}
#endif

}  // namespace
