// Drives the module record the way a careless host might: arbitrary values
// in all five parameters and the three format fields, and an arbitrary
// sequence of init, prepare, process, quality switches and slider-style
// parameter changes. Every processed block is held sample for sample to the
// literal reference reverb, and the network must stay finite throughout.
//
// Input: eight little-endian int32 words (amount, time, lowpass, gain,
// quality, sampleRate, channels, blockFrames), then operations of five bytes
// each: an opcode byte and one int32 operand.
#include "plugin/module.h"
#include "reference_reverb.h"
#include "signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A wet buffer the allocator cannot give must leave the module without a
// network, not abort the run: huge formats ask for gigabytes.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:max_allocation_size_mb=32"; }

namespace {

// Largest block handed to process, in frames: the host owns the block, and a
// block of two billion frames is not one this harness can own.
constexpr std::int32_t MaxBlockFrames = 2048;

struct Reader {
    const std::uint8_t* at;
    std::size_t left;
    bool more() const { return left > 0; }
    std::uint8_t byte() {
        if (left == 0) return 0;
        --left;
        return *at++;
    }
    std::int32_t word() {
        std::uint32_t v = 0;
        for (int b = 0; b < 4; ++b) v |= std::uint32_t(byte()) << (8 * b);
        return std::int32_t(v);
    }
};

void fail(const char* what) {
    std::fprintf(stderr, "entry points fuzzer: %s\n", what);
    std::abort();
}

// What the module should hold, tracked beside it.
struct Mirror {
    ReferenceReverb reference;
    bool network = false;
    std::int32_t pieceFrames = 0;  // wet buffer cells of the last good prepare
    std::uint32_t pending = 0;     // change bits not yet derived

    void takeParameters() {
        const ReverbSettings v = moduleEngine.parameters.values();
        reference.amount = v.amount();
        reference.time = v.time();
        reference.lowpass = v.lowpass();
        reference.gain = v.gain();
        reference.quality = v.quality();
    }
};

void checkNetworkFinite() {
    if (!networkFinite(moduleEngine.network())) fail("network not finite");
}

void prepareOwn(Mirror& m) {
    EffectModule& e = effectModule;
    if (e.prepare(&e) != 0) fail("prepare returned non-zero");
    m.network = moduleEngine.prepared();
    bool expected = e.channels >= 1 && e.blockFrames >= 1;
    if (m.network && !expected) fail("network built for an empty format");
    if (!m.network) return;  // empty format or allocation refused; bits stay pending
    if (moduleEngine.network().wetCells != e.channels * e.blockFrames) fail("wet buffer size");
    m.pieceFrames = moduleEngine.network().wetCells;
    m.pending = 0;
    m.takeParameters();
    m.reference.sampleRate = e.sampleRate;
    m.reference.channels = 1;
    m.reference.blockFrames = std::min(m.pieceFrames, MaxBlockFrames);
    m.reference.prepare();
    checkNetworkFinite();
}

void processOwn(Mirror& m, std::int32_t frames, std::uint32_t noiseSeed) {
    EffectModule& e = effectModule;
    if (frames > MaxBlockFrames) frames = 1 + frames % MaxBlockFrames;
    e.blockFrames = frames;
    const bool mono = e.channels == 1;
    const std::size_t count = frames > 0 ? std::size_t(frames) * (mono ? 1 : 2) : 0;

    // Exactly the block's size on the heap, so a read or write past it is
    // caught; loud noise so the limiter works.
    std::unique_ptr<std::int16_t[]> block(new std::int16_t[count]);
    std::uint32_t x = noiseSeed | 1u;
    for (std::size_t k = 0; k < count; ++k) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        block[k] = std::int16_t(x >> 16);
    }
    std::unique_ptr<std::int16_t[]> expected(new std::int16_t[count]);
    std::copy(block.get(), block.get() + count, expected.get());

    e.process(&e, block.get());

    if (m.network && e.channels >= 1 && frames >= 1) {
        m.takeParameters();
        m.reference.sampleRate = e.sampleRate;
        m.reference.derive(m.pending);
        m.pending = 0;
        m.reference.channels = e.channels;
        const std::size_t stride = mono ? 1 : 2;
        for (std::int32_t done = 0; done < frames;) {
            std::int32_t piece = std::min(frames - done, m.pieceFrames);
            m.reference.process(expected.get() + std::size_t(done) * stride, piece);
            done += piece;
        }
        checkNetworkFinite();
    }
    if (!std::equal(block.get(), block.get() + count, expected.get())) fail("block differs from the reference");
}

// Stores a slider parameter before adding its bit, as the dialog does.
void moveSlider(Mirror& m, int which, std::int32_t value) {
    const Parameter p = Parameter(which);
    moduleEngine.parameters.set(p, value);
    m.pending |= infoOf(p).bit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in{data, size};
    EffectModule& e = effectModule;
    Mirror m;

    // Back to a module without a network and with nothing pending.
    e.channels = 0;
    e.prepare(&e);
    moduleEngine.parameters.takeChanges();

    for (int k = 0; k < ParameterCount; ++k) moduleEngine.parameters.assign(Parameter(k), in.word());
    e.sampleRate = in.word();
    e.channels = in.word();
    e.blockFrames = in.word();

    for (int ops = 0; in.more() && ops < 256; ++ops) {
        std::uint8_t op = in.byte();
        std::int32_t operand = in.word();
        switch (op % 8) {
            case 0: {
                std::uint32_t before = moduleEngine.parameters.pendingChanges();
                if (e.init(&e) != 0) fail("init returned non-zero");
                if (moduleEngine.parameters.pendingChanges() != before) fail("init changed the change set");
                break;
            }
            case 1: prepareOwn(m); break;
            case 2: processOwn(m, operand, std::uint32_t(op) * 2654435761u ^ std::uint32_t(ops)); break;
            case 3: moduleEngine.parameters.set(Parameter::Quality, operand); break;
            case 4: moveSlider(m, (op / 8) % 4, operand); break;
            case 5: {
                std::int32_t EffectModule::*fields[3] = {&EffectModule::sampleRate, &EffectModule::channels,
                                                         &EffectModule::blockFrames};
                e.*fields[(op / 8) % 3] = operand;
                break;
            }
            case 6: {
                // A copy of the record is not ours: prepare must leave the
                // network alone. The spare entry points do nothing at all.
                EffectModule copy = e;
                copy.blockFrames = operand;
                const float* wet = moduleEngine.network().wet;
                if (copy.prepare(&copy) != 0 || moduleEngine.network().wet != wet) fail("prepare acted on a copy");
                e.spare1();
                e.spare2();
                e.spare3();
                break;
            }
            case 7:
                moduleEngine.parameters.markAll();  // Cancel and Reset
                m.pending = DirtyAll;
                break;
        }
    }
    return 0;
}
