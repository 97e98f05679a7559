// The instance behind both plug-ins: a port number past the last changes
// nothing in it, not a byte, and writes nothing beyond it.
#include "ports/port_instance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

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

}  // namespace
