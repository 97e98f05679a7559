// Both libraries loaded as hosts load them, every instance compared with the
// engine itself: the same blocks, the same settings, bit for bit.
#include "ladspa_default.h"
#include "loaded_plugin.h"
#include "urid_map.h"
#include "reverb/engine.h"

#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t PluginBlockFrames = 8192;    // what the plug-ins prepare when the host states no maximum
constexpr std::int32_t LongestBlockFrames = 65536;  // the longest maximum they take from a host

using Planes = std::vector<std::vector<float>>;
using Controls = std::array<float, ControlCount>;

// The plug-ins' defaults in the ports' units.
constexpr Controls defaults = {-30.0f, 8.46875f, 30.517578125f, 81.158447265625f, 2.0f, 100.0f};
// Settings away from every default.
constexpr Controls elsewhere = {-20.0f, 2.5f, 60.0f, 70.0f, 1.0f, 50.0f};

Planes input(int channels, std::int64_t frames) {
    Planes planes;
    for (int c = 0; c < channels; ++c) planes.push_back(testPlane(frames, c));
    return planes;
}

// The engine set up as the command-line host sets it up: the sliders
// nearest to the controls in place, then prepared.
struct Engine {
    ReverbEngine engine;
    int channels;
    Engine(int channels_, std::int32_t prepared, const Controls& c) : channels(channels_) {
        set(c, [&](Parameter p, std::int32_t slider) { engine.parameters.assign(p, slider); });
        engine.prepare(AudioFormat{44100, channels, prepared});
    }
    ~Engine() { engine.release(); }
    template <class Store>
    void set(const Controls& c, Store store) {
        for (int k = 0; k < ParameterCount; ++k) store(Parameter(k), sliderFromUnit(Parameter(k), double(c[k])));
        engine.setDryLevel(double(c[Dry]) / 100.0);
    }
    // A setting changed between blocks: stored and marked, as a dialog does.
    void change(Parameter p, float value) { engine.parameters.set(p, sliderFromUnit(p, double(value))); }
    void process(Planes& planes, std::int64_t at, std::int32_t frames) {
        float* io[2] = {planes[0].data() + at, channels == 2 ? planes[1].data() + at : nullptr};
        engine.process(AudioFormat{44100, channels, frames}, io, io);
    }
};

// An activated plug-in with its controls, run in place on `planes`.
struct Host {
    LoadedPlugin plugin;
    Controls controls;
    Host(Kind kind, const Controls& c, const LV2_Feature* const* features = nullptr)
        : plugin(kind, features), controls(c) {
        for (int k = 0; k < ControlCount; ++k) plugin.connectControl(k, &controls[k]);
        plugin.activate();
    }
    void run(Planes& planes, std::int64_t at, std::uint32_t frames) {
        for (int c = 0; c < plugin.channels(); ++c)
            plugin.connectAudio(c, planes[c].data() + at, planes[c].data() + at);
        plugin.run(frames);
    }
};

// Runs of the given lengths, round and round until `frames` are done.
template <class Run>
void inRuns(std::int64_t frames, const std::vector<std::uint32_t>& lengths, Run run) {
    std::size_t r = 0;
    for (std::int64_t at = 0; at < frames; r = (r + 1) % lengths.size()) {
        const std::uint32_t n = std::uint32_t(std::min<std::int64_t>(lengths[r], frames - at));
        run(at, n, r);
        at += n;
    }
}

// The first sample where two renderings differ in any bit, or -1.
std::int64_t firstDifference(const Planes& a, const Planes& b) {
    for (std::size_t c = 0; c < a.size(); ++c)
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (std::memcmp(&a[c][i], &b[c][i], sizeof(float)) != 0) return std::int64_t(i);
    return -1;
}

bool allFinite(const Planes& planes) {
    for (const auto& plane : planes)
        for (float f : plane)
            if (!std::isfinite(f)) return false;
    return true;
}

Planes pluginRender(Kind kind, const Controls& c, std::int64_t frames, const std::vector<std::uint32_t>& lengths) {
    Planes planes = input(kind.channels, frames);
    Host host(kind, c);
    inRuns(frames, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) { host.run(planes, at, n); });
    return planes;
}

Planes engineRender(int channels, std::int32_t prepared, const Controls& c, std::int64_t frames,
                    const std::vector<std::uint32_t>& lengths) {
    Planes planes = input(channels, frames);
    Engine engine(channels, prepared, c);
    inRuns(frames, lengths,
           [&](std::int64_t at, std::uint32_t n, std::size_t) { engine.process(planes, at, std::int32_t(n)); });
    return planes;
}

TEST(LinuxPlugins, DescriptorsByIndex) {
    ASSERT_NE(lv2Descriptor(0), nullptr);
    ASSERT_NE(lv2Descriptor(1), nullptr);
    EXPECT_STREQ(lv2Descriptor(0)->URI, "urn:quillox:reverb-stereo");
    EXPECT_STREQ(lv2Descriptor(1)->URI, "urn:quillox:reverb-mono");
    EXPECT_EQ(lv2Descriptor(2), nullptr);
    ASSERT_NE(ladspaDescriptor(0), nullptr);
    ASSERT_NE(ladspaDescriptor(1), nullptr);
    EXPECT_STREQ(ladspaDescriptor(0)->Label, "quillox_stereo");
    EXPECT_STREQ(ladspaDescriptor(1)->Label, "quillox_mono");
    // Hosts that list both formats must show them apart from the LV2 names.
    EXPECT_STREQ(ladspaDescriptor(0)->Name, "Quillox Reverb (stereo, LADSPA)");
    EXPECT_STREQ(ladspaDescriptor(1)->Name, "Quillox Reverb (mono, LADSPA)");
    EXPECT_EQ(ladspaDescriptor(0)->PortCount, 4u + ControlCount);
    EXPECT_EQ(ladspaDescriptor(1)->PortCount, 2u + ControlCount);
    // Hard real-time capable, in place allowed, and not REALTIME (which
    // would keep hosts from rendering it offline).
    for (unsigned long index : {0ul, 1ul})
        EXPECT_EQ(ladspaDescriptor(index)->Properties, LADSPA_Properties(LADSPA_PROPERTY_HARD_RT_CAPABLE));
    EXPECT_EQ(ladspaDescriptor(2), nullptr);
}

// The names as hosts without units show them (the unit, or a level's
// range, in brackets); the ranges are the parameter table's; the defaults
// are the nearest points LADSPA can name, as the README states them.
TEST(LinuxPlugins, LadspaNamesRangesAndDefaultHints) {
    struct Case {
        const char* name;
        float minimum, maximum, hinted;
    };
    const Case cases[ControlCount] = {
        {"Amount [dB]", -60.0f, 0.0f, -30.0f}, {"Time [s]", 0.01f, 20.49f, 10.25f},
        {"Lowpass [%]", 0.0f, 100.0f, 25.0f},  {"Gain [%]", 0.0f, 100.0f, 75.0f},
        {"Quality [0..2]", 0.0f, 2.0f, 2.0f},  {"Dry [%]", 0.0f, 100.0f, 100.0f},
    };
    const std::vector<std::vector<std::string>> audioNames = {{"Left in", "Right in", "Left out", "Right out"},
                                                              {"In", "Out"}};
    for (int k = 0; k < ParameterCount; ++k) {
        const ParameterInfo& p = parameterTable[k];
        EXPECT_EQ(cases[k].minimum, float(unitValue(p.id, p.minimum))) << p.symbol;
        EXPECT_EQ(cases[k].maximum, float(unitValue(p.id, p.maximum))) << p.symbol;
    }
    for (unsigned long index : {0ul, 1ul}) {
        const LADSPA_Descriptor* d = ladspaDescriptor(index);
        const unsigned long first = d->PortCount - ControlCount;
        ASSERT_EQ(first, audioNames[index].size());
        for (unsigned long p = 0; p < first; ++p) EXPECT_EQ(d->PortNames[p], audioNames[index][p]);
        for (int k = 0; k < ControlCount; ++k) {
            SCOPED_TRACE(d->PortNames[first + k]);
            EXPECT_STREQ(d->PortNames[first + k], cases[k].name);
            const LADSPA_PortRangeHint& h = d->PortRangeHints[first + k];
            EXPECT_EQ(d->PortDescriptors[first + k], LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL);
            EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_BELOW(h.HintDescriptor) &&
                        LADSPA_IS_HINT_BOUNDED_ABOVE(h.HintDescriptor));
            EXPECT_EQ(h.LowerBound, cases[k].minimum);
            EXPECT_EQ(h.UpperBound, cases[k].maximum);
            float hinted;
            ASSERT_EQ(ladspaDefault(h, 44100.0, hinted), nullptr);
            EXPECT_FLOAT_EQ(hinted, cases[k].hinted);
            EXPECT_EQ(LADSPA_IS_HINT_INTEGER(h.HintDescriptor) != 0, k == Quality);
        }
    }
}

// Runs of any length, one frame to longer than the prepared block, sound as
// the engine does with the same blocks.
TEST(LinuxPlugins, RunsAsTheEngineDoes) {
    const std::vector<std::uint32_t> lengths = {1, 576, 7, 4000, 1, 20000, 333};
    for (Kind kind : allKinds) {
        for (const Controls& c : {defaults, elsewhere}) {
            SCOPED_TRACE(kind.name);
            const std::int64_t frames = 60000;
            const std::int64_t at = firstDifference(pluginRender(kind, c, frames, lengths),
                                                    engineRender(kind.channels, PluginBlockFrames, c, frames, lengths));
            EXPECT_EQ(at, -1) << "first difference at frame " << at;
        }
    }
}

// A control moved between runs is heard from the next run on, and a control
// that stays is not set again. A move of time or lowpass keeps the combs'
// filter memories (the engine's own default, the player's, empties them).
TEST(LinuxPlugins, ControlChangesTakeEffectInTheNextRun) {
    const std::vector<std::uint32_t> lengths = {500};
    const std::int64_t frames = 12 * 500;
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        Planes host = input(kind.channels, frames);
        {
            Host h(kind, elsewhere);
            inRuns(frames, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) {
                if (at == 6 * 500) h.controls[Amount] = -6.0f, h.controls[Quality] = 0.0f, h.controls[Dry] = 0.0f;
                if (at == 8 * 500) h.controls[Lowpass] = 45.0f;
                if (at == 10 * 500) h.controls[Time] = 4.0f;
                h.run(host, at, n);
            });
        }
        auto engineWith = [&](bool keepCombMemories) {
            Planes reference = input(kind.channels, frames);
            Engine e(kind.channels, PluginBlockFrames, elsewhere);
            e.engine.keepCombMemories(keepCombMemories);
            inRuns(frames, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) {
                if (at == 6 * 500) {
                    e.change(Parameter::Amount, -6.0f);
                    e.change(Parameter::Quality, 0.0f);
                    e.engine.setDryLevel(0.0);
                }
                if (at == 8 * 500) e.change(Parameter::Lowpass, 45.0f);
                if (at == 10 * 500) e.change(Parameter::Time, 4.0f);
                e.process(reference, at, std::int32_t(n));
            });
            return reference;
        };
        const std::int64_t at = firstDifference(host, engineWith(true));
        EXPECT_EQ(at, -1) << "first difference at frame " << at;
        // An emptied memory is heard first when the shortest comb brings its
        // line's feedback back.
        EXPECT_EQ(firstDifference(host, engineWith(false)), 8 * 500 + std::int64_t(combDelays[0]));
        const Planes unchanged = engineRender(kind.channels, PluginBlockFrames, elsewhere, frames, lengths);
        EXPECT_EQ(firstDifference(host, unchanged), 6 * 500);
    }
}

// Values beyond the range are clamped to it and NaN is the default, so a
// host's garbage still gives finite output.
TEST(LinuxPlugins, OutOfRangeAndNaNControlsGiveFiniteOutput) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Controls minimum = {-60.0f, 0.01f, 0.0f, 0.0f, 0.0f, 0.0f};
    const Controls maximum = {0.0f, 20.49f, 100.0f, 100.0f, 2.0f, 100.0f};
    const std::vector<std::uint32_t> lengths = {4096};
    for (Kind kind : allKinds) {
        for (int k = 0; k < ControlCount; ++k) {
            struct Case {
                float value, heardAs;
            };
            for (Case v : {Case{nan, defaults[k]}, Case{inf, maximum[k]}, Case{-inf, minimum[k]},
                           Case{1e30f, maximum[k]}, Case{-1e30f, minimum[k]}}) {
                SCOPED_TRACE(testing::Message() << kind.name << ", control " << k << " = " << v.value);
                Controls c = defaults;
                c[k] = v.value;
                const Planes odd = pluginRender(kind, c, 12000, lengths);
                EXPECT_TRUE(allFinite(odd));
                c[k] = v.heardAs;
                EXPECT_EQ(firstDifference(odd, pluginRender(kind, c, 12000, lengths)), -1);
            }
        }
    }
}

// One bad sample from upstream must not leave the reverb dead. A NaN is
// heard as silence, an infinity as full scale of its sign (as `quillox`
// reads them from a file), a finite sample beyond ±1000 as that bound and a
// subnormal one as zero, by the combs and the dry signal alike; in a run of
// its own or in the middle of one, in one plane or in both.
TEST(LinuxPlugins, BadInputSamplesAreHeardAsTheInputRuleMakesThem) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float value, heardAs;
        std::int64_t at, frames;
        bool everyPlane;
    };
    const Case cases[] = {
        {nan, 0.0f, 22050, 1, false},           {inf, 1.0f, 22050, 1, false},         {-inf, -1.0f, 22528, 1, false},
        {1e35f, 1000.0f, 22050, 1, false},      {-1e33f, -1000.0f, 22000, 900, true}, {0x1p-140f, 0.0f, 22050, 1, true},
        {1000.0625f, 1000.0f, 30000, 1, false},
    };
    const std::int64_t frames = 44100;
    // Runs of 16 and 32 frames take the interleaved order, those of 64 the
    // short pieces' wrap handling, those of 512 the long pieces' passes; the
    // input rule's test has a form of its own for each short length.
    for (std::uint32_t run : {512u, 64u, 32u, 16u}) {
        const std::vector<std::uint32_t> lengths = {run};
        for (Kind kind : allKinds) {
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message()
                             << kind.name << ", runs of " << run << ", " << c.frames << " x " << c.value);
                auto render = [&](float value) {
                    Planes planes = input(kind.channels, frames);
                    for (int p = c.everyPlane ? 0 : kind.channels - 1; p < kind.channels; ++p)
                        for (std::int64_t i = c.at; i < c.at + c.frames; ++i) planes[p][i] = value;
                    Host host(kind, elsewhere);
                    inRuns(frames, lengths,
                           [&](std::int64_t at, std::uint32_t n, std::size_t) { host.run(planes, at, n); });
                    return planes;
                };
                const Planes bad = render(c.value);
                EXPECT_TRUE(allFinite(bad));
                EXPECT_EQ(firstDifference(bad, render(c.heardAs)), -1);
            }
        }
    }
}

// Two instances in one process, their runs interleaved: each sounds as it
// does alone.
TEST(LinuxPlugins, TwoInstancesDoNotDisturbEachOther) {
    const std::vector<std::uint32_t> lengths = {700, 64};
    const std::int64_t frames = 30000;
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        Planes first = input(kind.channels, frames), second = input(kind.channels, frames);
        Host a(kind, defaults), b(kind, elsewhere);
        inRuns(frames, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) {
            a.run(first, at, n);
            b.run(second, at, n);
        });
        EXPECT_EQ(firstDifference(first, pluginRender(kind, defaults, frames, lengths)), -1);
        EXPECT_EQ(firstDifference(second, pluginRender(kind, elsewhere, frames, lengths)), -1);
    }
}

// activate after a deactivate starts from silence, as a fresh instance does.
TEST(LinuxPlugins, ActivateEmptiesTheReverb) {
    const std::vector<std::uint32_t> lengths = {1000};
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        Host h(kind, elsewhere);
        Planes before = input(kind.channels, 20000);
        inRuns(20000, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) { h.run(before, at, n); });
        h.plugin.deactivate();
        h.plugin.activate();
        Planes after = input(kind.channels, 20000);
        inRuns(20000, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) { h.run(after, at, n); });
        EXPECT_EQ(firstDifference(after, pluginRender(kind, elsewhere, 20000, lengths)), -1);
    }
}

// A host's maximum block length is the length the engine is prepared for:
// longer runs are cut into pieces of that many frames times the channels.
// Above the longest block it is cut to that; none at all, a length below one
// frame, or an option of another type or size (a float of the same size
// too) is not read, and the engine is prepared for the fallback length.
TEST(LinuxPlugins, PreparedForTheHostsMaximumBlockLength) {
    struct Case {
        const char* name;
        const char* type;  // the option's type URI
        std::uint32_t size;
        std::int64_t value;              // as an integer of that size, or a float where the type says so
        std::int32_t prepared, misread;  // the length expected, and one a wrong reading would give
    };
    const Case cases[] = {
        {"64 frames", LV2_ATOM__Int, 4, 64, 64, PluginBlockFrames},
        {"above the longest block", LV2_ATOM__Int, 4, 100000, LongestBlockFrames, 100000},
        {"the longest block", LV2_ATOM__Int, 4, LongestBlockFrames, LongestBlockFrames, PluginBlockFrames},
        {"zero", LV2_ATOM__Int, 4, 0, PluginBlockFrames, 1},
        {"negative", LV2_ATOM__Int, 4, -64, PluginBlockFrames, 1},
        {"a float", LV2_ATOM__Float, 4, 64, PluginBlockFrames, 64},
        {"a 64-bit integer", LV2_ATOM__Long, 8, 64, PluginBlockFrames, 64},
    };
    const std::int64_t frames = 140000;  // one run, longer than two pieces of the longest block
    const std::vector<std::uint32_t> lengths = {std::uint32_t(frames)};
    for (const Case& c : cases) {
        UridMap urids;
        const std::int32_t asInt = std::int32_t(c.value);
        const float asFloat = float(c.value);
        const std::int64_t asLong = c.value;
        const void* value = c.size == 8                                 ? static_cast<const void*>(&asLong)
                            : std::strcmp(c.type, LV2_ATOM__Float) == 0 ? static_cast<const void*>(&asFloat)
                                                                        : static_cast<const void*>(&asInt);
        const LV2_Options_Option options[] = {
            {LV2_OPTIONS_INSTANCE, 0, urids(LV2_BUF_SIZE__maxBlockLength), c.size, urids(c.type), value},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        const LV2_Feature mapFeature{LV2_URID__map, &urids.map};
        const LV2_Feature optionsFeature{LV2_OPTIONS__options, const_cast<LV2_Options_Option*>(options)};
        const LV2_Feature* const features[] = {&mapFeature, &optionsFeature, nullptr};
        for (Kind kind : {allKinds[0], allKinds[1]}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << c.name);
            Planes host = input(kind.channels, frames);
            Host h(kind, elsewhere, features);
            inRuns(frames, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) { h.run(host, at, n); });
            EXPECT_EQ(firstDifference(host, engineRender(kind.channels, c.prepared, elsewhere, frames, lengths)), -1);
            EXPECT_NE(firstDifference(host, engineRender(kind.channels, c.misread, elsewhere, frames, lengths)), -1);
        }
    }
}

// A port number past the last, in either format, is ignored: the output is
// as without it (port_instance_test.cpp shows that no byte changes).
TEST(LinuxPlugins, PortsPastTheLastAreIgnored) {
    for (Kind kind : allKinds) {
        SCOPED_TRACE(kind.name);
        const std::vector<std::uint32_t> lengths = {1000};
        Planes planes = input(kind.channels, 5000);
        Host h(kind, elsewhere);
        const std::uint64_t count = 2u * std::uint64_t(kind.channels) + ControlCount;
        std::vector<std::uint64_t> past = {count, count + 1, 0xFFFFFFFFu};
        if (kind.format == Format::Ladspa && sizeof(unsigned long) > 4)
            past.insert(past.end(),
                        {0x100000000u, 0x100000000u + count - 1});  // the first and the last port, plus 2^32
        float wild[2] = {1e30f, -1e30f};
        for (std::uint64_t p : past) {
            if (kind.format == Format::Lv2)
                lv2Descriptor(kind.channels == 2 ? 0 : 1)->connect_port(h.plugin.handle(), std::uint32_t(p), wild);
            else
                ladspaDescriptor(kind.channels == 2 ? 0 : 1)->connect_port(h.plugin.handle(), (unsigned long)p, wild);
        }
        inRuns(5000, lengths, [&](std::int64_t at, std::uint32_t n, std::size_t) { h.run(planes, at, n); });
        EXPECT_EQ(firstDifference(planes, pluginRender(kind, elsewhere, 5000, lengths)), -1);
    }
}

}  // namespace
