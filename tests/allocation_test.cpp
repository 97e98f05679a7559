// process allocates nothing and, on Linux, makes no system call. This
// program replaces the global allocation functions (and, with glibc, malloc
// and its relatives) with counting ones; the counters run only while blocks
// are processed.
#include "plugin/module.h"
#include "reverb/engine.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "counting_allocations.h"

namespace {

// Blocks through the entry point with everything a session brings between
// them: slider moves, everything marked changed, quality clicks.
void playSession(EffectModule* module, std::vector<std::int16_t>& samples) {
    const std::size_t block = std::size_t(module->blockFrames) * (module->channels == 1 ? 1 : 2);
    int b = 0;
    for (std::size_t at = 0; at + block <= samples.size(); at += block, ++b) {
        if (b % 7 == 3) {
            moduleEngine.parameters.set(Parameter::Time, 100 * b);
            moduleEngine.parameters.set(Parameter::Amount, 50 * b);
        }
        if (b % 11 == 5) moduleEngine.parameters.markAll();
        if (b % 5 == 0) moduleEngine.parameters.set(Parameter::Quality, b % 3);
        module->process(module, samples.data() + at);
    }
}

// The float path of an engine of its own, mono and two planes, in place and
// apart, with parameter moves between blocks, blocks longer than the
// prepared room and the network emptied now and then (a host's reset).
void playFloatSession(ReverbEngine& engine, std::int32_t channels, std::int32_t frames, std::vector<float>& planes) {
    float* left = planes.data();
    float* right = planes.data() + planes.size() / 2;
    for (int b = 0; b < 40; ++b) {
        if (b % 7 == 3) engine.parameters.set(Parameter::Time, 100 * b);
        if (b % 5 == 0) engine.parameters.set(Parameter::Quality, b % 3);
        if (b % 13 == 6) engine.clear();
        const float* in[2] = {left, right};
        float* out[2] = {b % 2 ? right : left, b % 2 ? left : right};
        engine.process({44100, channels, frames}, in, out);
    }
}

// The counters themselves: each way of allocating is seen.
TEST(Allocation, TheCountersSeeAllocations) {
    EXPECT_GT(allocationsDuring([] {
                  int* volatile p = new int(1);
                  delete p;
              }),
              0);
    EXPECT_GT(allocationsDuring([] { std::vector<float> v(100); }), 0);
#if defined(__GLIBC__)
    EXPECT_GT(allocationsDuring([] {
                  void* volatile p = std::malloc(64);
                  std::free(p);
              }),
              0);
#endif
}

TEST(Allocation, ProcessAllocatesNothing) {
    struct Case {
        std::int32_t channels, prepared, used;
    };
    // The last row uses a larger block than prepared: it runs in pieces.
    for (Case c : {Case{2, 576, 576}, Case{1, 576, 576}, Case{2, 1, 1}, Case{2, 64, 4096}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.used << " frames");
        EffectModule* module = moduleAt(0);
        restoreDefaults(moduleEngine.parameters);
        module->sampleRate = 44100;
        module->channels = c.channels;
        for (KernelForm form : {KernelForm::Baseline, fastestKernelForm()}) {
            moduleEngine.limitKernel(form);
            module->blockFrames = c.prepared;
            module->prepare(module);
            module->blockFrames = c.used;
            std::vector<std::int16_t> samples = testSignal(c.used * 40, c.channels == 1 ? 1 : 2);
            EXPECT_EQ(allocationsDuring([&] { playSession(module, samples); }), 0);
        }
    }
}

TEST(Allocation, FloatPathAllocatesNothing) {
    for (std::int32_t channels : {1, 2}) {
        for (KernelForm form : {KernelForm::Baseline, fastestKernelForm()}) {
            TestEngine engine;
            engine.limitKernel(form);
            engine.prepare({44100, channels, 256});
            std::vector<float> planes(2 * 1024, 0.25f);
            EXPECT_EQ(allocationsDuring([&] { playFloatSession(engine, channels, 1024, planes); }), 0);
        }
    }
}

#if defined(__linux__)
// In strict seccomp mode any system call but read, write and exit kills the
// process: a child that processes a session and then exits cleanly made none.
TEST(SystemCalls, ProcessMakesNone) {
    EffectModule* module = moduleAt(0);
    restoreDefaults(moduleEngine.parameters);
    module->sampleRate = 44100;
    module->channels = 2;
    module->blockFrames = 576;
    module->prepare(module);
    std::vector<std::int16_t> samples = testSignal(576 * 60, 2);
    TestEngine engine({44100, 2, 576});
    std::vector<float> planes(2 * 576, 0.25f);
    EXPECT_EXIT(
        {
            if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 2);
            playSession(module, samples);
            playFloatSession(engine, 2, 576, planes);
            syscall(SYS_exit, 0);
        },
        testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
