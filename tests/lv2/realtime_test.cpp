// connect_port and run allocate nothing and, on Linux, make no system call,
// in both libraries loaded as hosts load them. This program replaces the
// allocation functions (glibc's malloc family and the global operator new)
// with counting ones; the counters run only while a session plays.
#include "loaded_plugin.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "counting_allocations.h"

namespace {

// An activated instance with buffers for runs of up to `frames` frames.
struct Session {
    LoadedPlugin plugin;
    std::vector<float> planes[2];
    float controls[ControlCount] = {-30.0f, 8.46875f, 30.517578125f, 81.158447265625f, 2.0f, 100.0f};
    Session(Kind kind, std::size_t frames) : plugin(kind) {
        for (int c = 0; c < kind.channels; ++c) planes[c] = testPlane(std::int64_t(frames), c);
        for (int k = 0; k < ControlCount; ++k) plugin.connectControl(k, &controls[k]);
        plugin.activate();
    }

    // What a host does between and in its cycles: ports reconnected, every
    // control moved now and then (out of range and NaN too), runs of one
    // frame and longer than the prepared block.
    void play() {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const std::uint32_t lengths[] = {576, 1, 64, 20000, 333};
        for (int r = 0; r < 40; ++r) {
            const std::uint32_t n = lengths[r % 5];
            const std::size_t at = std::size_t(r % 3) * 100;
            for (int c = 0; c < plugin.channels(); ++c)
                plugin.connectAudio(c, planes[c].data() + at, planes[c].data() + at);
            if (r % 7 == 3) controls[Time] = float(r) * 0.5f, controls[Amount] = -float(r);
            if (r % 11 == 5) controls[Lowpass] = nan, controls[Gain] = 1e30f;
            if (r % 5 == 0) controls[Quality] = float(r % 3), controls[Dry] = float(r);
            plugin.run(n);
        }
    }
};

// The counters see allocations made inside a loaded library: instantiate
// and activate allocate.
TEST(PluginAllocation, TheCountersSeeTheLibrariesAllocate) {
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        EXPECT_GT(allocationsDuring([&] {
                      LoadedPlugin plugin(kind);
                      plugin.activate();
                  }),
                  0);
    }
}

TEST(PluginAllocation, ConnectAndRunAllocateNothing) {
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        Session session(kind, 20400);
        EXPECT_EQ(allocationsDuring([&] { session.play(); }), 0);
    }
}

// In strict seccomp mode any system call but read, write and exit kills the
// process: a child that plays a session and then exits cleanly made none.
TEST(PluginSystemCalls, ConnectAndRunMakeNone) {
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        Session session(kind, 20400);
        EXPECT_EXIT(
            {
                if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 2);
                session.play();
                syscall(SYS_exit, 0);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
