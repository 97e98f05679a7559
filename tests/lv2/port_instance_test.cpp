// The instance behind both plug-ins: a port number past the last changes
// nothing in it, not a byte, and writes nothing beyond it.
#include "ports/port_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

TEST(PortInstance, PortsPastTheLastWriteNothing) {
    for (std::int32_t channels : {1, 2}) {
        SCOPED_TRACE(channels);
        alignas(PortInstance) unsigned char room[sizeof(PortInstance) + 64];
        std::memset(room, 0xA5, sizeof room);
        PortInstance* instance = new (room) PortInstance(44100.0, channels, 256);
        float wild = 1e30f, other = -1e30f;
        const std::uint32_t last = PortInstance::portCount(channels) - 1;
        for (std::uint32_t p = 0; p <= last; ++p) instance->connect(p, &wild);
        unsigned char before[sizeof room];
        std::memcpy(before, room, sizeof room);
        for (std::uint32_t p : {last + 1, last + 2, 2 * last, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
            instance->connect(p, &other);
            EXPECT_EQ(std::memcmp(before, room, sizeof room), 0) << "port " << p;
        }
        instance->~PortInstance();
    }
}

// A control port connected only after runs without it is read at the next
// run, even when its value has the bits of what an unknown control holds
// (all zero): an instance that ran without its dry control and then gets
// one at 0 % sounds as one that had it at 100 % and moved it to 0 %.
TEST(PortInstance, AControlConnectedLaterIsRead) {
    constexpr std::uint32_t Frames = 64;
    const float defaults[ControlCount] = {-30.0f, 8.46875f, 30.517578125f, 81.158447265625f, 2.0f, 100.0f};
    struct Run {
        PortInstance instance{48000.0, 1, 256};
        float controls[ControlCount];
        float samples[Frames];
        Run(const float* values, bool withDry) {
            std::memcpy(controls, values, sizeof controls);
            instance.connect(0, samples);
            instance.connect(1, samples);
            for (int k = 0; k < ControlCount; ++k)
                if (k != DryControl || withDry) instance.connect(std::uint32_t(2 + k), &controls[k]);
            instance.activate();
        }
        std::vector<float> run() {
            for (std::uint32_t i = 0; i < Frames; ++i) samples[i] = float(int(i * 37 % 23) - 11) / 16.0f;
            instance.run(Frames);
            return std::vector<float>(samples, samples + Frames);
        }
    };
    Run late(defaults, false), moved(defaults, true);
    EXPECT_EQ(late.run(), moved.run());
    late.controls[DryControl] = 0.0f;
    late.instance.connect(2 + DryControl, &late.controls[DryControl]);
    moved.controls[DryControl] = 0.0f;
    const std::vector<float> heard = late.run();
    EXPECT_EQ(heard, moved.run());
}

// A control that stays on its slider step sets nothing, so that the next
// run derives nothing; one that moves a step marks its own change alone. A
// run of no frames reads the controls and derives nothing.
TEST(PortInstance, StillControlsDeriveNothing) {
    PortInstance instance{48000.0, 2, 256};
    float controls[ControlCount], samples[2][64] = {};
    for (int k = 0; k < ControlCount; ++k) {
        controls[k] = float(controlInfo(k).defaultValue);
        instance.connect(std::uint32_t(4 + k), &controls[k]);
    }
    for (std::uint32_t c = 0; c < 2; ++c) {
        instance.connect(c, samples[c]);
        instance.connect(2 + c, samples[c]);
    }
    instance.activate();
    instance.run(64);
    ASSERT_EQ(instance.pendingChanges(), 0u);
    instance.run(0);
    EXPECT_EQ(instance.pendingChanges(), 0u) << "still controls";
    const int lowpass = int(Parameter::Lowpass);
    instance.connect(std::uint32_t(4 + lowpass), &controls[lowpass]);
    instance.run(0);
    EXPECT_EQ(instance.pendingChanges(), 0u) << "a control connected again where it was";
    controls[lowpass] += 0.001f;  // far within one slider step
    instance.run(0);
    EXPECT_EQ(instance.pendingChanges(), 0u) << "a move within the step";
    controls[lowpass] += 5.0f;
    instance.run(0);
    EXPECT_EQ(instance.pendingChanges(), DirtyLowpass) << "a move of a step";
}

}  // namespace
