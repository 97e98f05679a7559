// quillox.clap through the tests' own CLAP host: what the factory and the
// parameters tell a host, renders against the engine's float path cut at
// the same frames, the state across instances and the reported tail.
#include "clap_host.h"
#include "daw_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// CLAP's tail extension, as the plug-in declares it (DPF's headers lack it).
struct TailExtension {
    std::uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};

struct Plugin {
    const char* id;
    std::uint32_t channels;
};
constexpr Plugin plugins[] = {{"org.quillox.reverb-stereo", 2}, {"org.quillox.reverb-mono", 1}};

// The plug-in in runs of RunFrames frames, each run's changes as its events.
std::vector<std::vector<float>> renderPlugin(ClapInstance& p, std::vector<std::vector<float>> planes,
                                             const std::vector<Change>& changes) {
    const std::uint32_t frames = std::uint32_t(planes[0].size());
    EventList events;
    std::size_t next = 0;
    for (std::uint32_t at = 0; at < frames; at += RunFrames) {
        const std::uint32_t n = std::min(RunFrames, frames - at);
        events.clear();
        for (; next < changes.size() && changes[next].frame < at + n; ++next)
            events.add(changes[next].frame - at, changes[next].id, changes[next].value);
        float* io[2] = {planes[0].data() + at, planes.size() == 2 ? planes[1].data() + at : nullptr};
        EXPECT_EQ(p.process(io, std::uint32_t(planes.size()), n, events), CLAP_PROCESS_CONTINUE);
    }
    return planes;
}

TEST(ClapPlugins, FactoryOffersStereoAndMono) {
    const clap_plugin_factory_t* f = clapFactory();
    ASSERT_EQ(f->get_plugin_count(f), std::size(plugins));
    EXPECT_EQ(f->get_plugin_descriptor(f, std::uint32_t(std::size(plugins))), nullptr);
    for (std::uint32_t i = 0; i < std::size(plugins); ++i) {
        SCOPED_TRACE(plugins[i].id);
        const clap_plugin_descriptor_t* d = f->get_plugin_descriptor(f, i);
        EXPECT_STREQ(d->id, plugins[i].id);
        EXPECT_STREQ(d->version, QUILLOX_VERSION);
        EXPECT_EQ(std::string(d->name).find("Quillox Reverb"), 0u);
        bool reverb = false, effect = false;
        for (const char* const* feature = d->features; *feature != nullptr; ++feature) {
            reverb |= std::strcmp(*feature, CLAP_PLUGIN_FEATURE_REVERB) == 0;
            effect |= std::strcmp(*feature, CLAP_PLUGIN_FEATURE_AUDIO_EFFECT) == 0;
        }
        EXPECT_TRUE(reverb && effect);

        ClapInstance p(plugins[i].id);
        const auto* ports = p.extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
        for (bool input : {true, false}) {
            ASSERT_EQ(ports->count(p.plugin(), input), 1u);
            clap_audio_port_info_t info;
            ASSERT_TRUE(ports->get(p.plugin(), 0, input, &info));
            EXPECT_EQ(info.channel_count, plugins[i].channels);
            EXPECT_TRUE(info.flags & CLAP_AUDIO_PORT_IS_MAIN);
        }
        ASSERT_TRUE(p.activate(48000.0, RunFrames));
        EXPECT_EQ(p.extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY)->get(p.plugin()), 0u);
    }
    const clap_host_t host{CLAP_VERSION_INIT, nullptr, "", "", "", "", nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(f->create_plugin(f, &host, "org.quillox.reverb"), nullptr);
}

// Names, ranges and defaults as the LV2 ports state them; quality a choice
// of three, not automated; its levels by name.
TEST(ClapPlugins, ParametersAreTheControls) {
    for (const Plugin& plugin : plugins) {
        ClapInstance p(plugin.id);
        const clap_plugin_params_t* params = p.params();
        ASSERT_EQ(params->count(p.plugin()), std::uint32_t(ControlCount));
        for (std::uint32_t k = 0; k < std::uint32_t(ControlCount); ++k) {
            SCOPED_TRACE(testing::Message() << plugin.id << " parameter " << k);
            const ControlInfo c = controlInfo(int(k));
            clap_param_info_t info;
            ASSERT_TRUE(params->get_info(p.plugin(), k, &info));
            EXPECT_EQ(info.id, k);
            EXPECT_STREQ(info.name, c.name);
            EXPECT_EQ(info.min_value, c.minimum);
            EXPECT_EQ(info.max_value, c.maximum);
            EXPECT_EQ(info.default_value, c.defaultValue);
            const bool quality = k == std::uint32_t(Parameter::Quality);
            EXPECT_EQ(bool(info.flags & CLAP_PARAM_IS_STEPPED), quality);
            EXPECT_EQ(bool(info.flags & CLAP_PARAM_IS_AUTOMATABLE), !quality);
            double value = 0.0;
            ASSERT_TRUE(params->get_value(p.plugin(), k, &value));
            EXPECT_EQ(value, double(float(c.defaultValue)));
        }
        clap_param_info_t info;
        EXPECT_FALSE(params->get_info(p.plugin(), ControlCount, &info));
        char text[64];
        ASSERT_TRUE(params->value_to_text(p.plugin(), clap_id(Parameter::Quality), 1.0, text, sizeof text));
        EXPECT_STREQ(text, "Medium");
        double value = -1.0;
        ASSERT_TRUE(params->text_to_value(p.plugin(), clap_id(Parameter::Quality), "Low", &value));
        EXPECT_EQ(value, 0.0);
        ASSERT_TRUE(params->value_to_text(p.plugin(), clap_id(Parameter::Amount), -12.5, text, sizeof text));
        EXPECT_STREQ(text, "-12.5 dB");
        ASSERT_TRUE(params->text_to_value(p.plugin(), clap_id(Parameter::Amount), text, &value));
        EXPECT_EQ(value, -12.5);
        EXPECT_FALSE(params->text_to_value(p.plugin(), clap_id(Parameter::Amount), "loud", &value));
    }
}

// Each change lands on its frame: bit for bit the engine cut at the same
// frames, at both common rates, both plug-ins.
TEST(ClapPlugins, RenderAsTheEngineCutAtEachEvent) {
    for (double rate : {44100.0, 48000.0}) {
        for (const Plugin& plugin : plugins) {
            SCOPED_TRACE(testing::Message() << plugin.id << " at " << rate);
            const std::uint32_t frames = std::uint32_t(rate) * 3;
            const std::vector<Change> changes = automation(frames);
            ClapInstance p(plugin.id);
            ASSERT_TRUE(p.activate(rate, RunFrames));
            const auto heard = renderPlugin(p, material(plugin.channels, frames), changes);
            EXPECT_EQ(firstDifference(heard, renderEngine(rate, material(plugin.channels, frames), changes)), -1);
        }
    }
}

// One bad sample from upstream does not leave the reverb dead: it is heard
// as the engine's input rule makes it, in either plug-in.
TEST(ClapPlugins, BadInputSamplesAreHeardAsTheInputRuleMakesThem) {
    for (const Plugin& plugin : plugins) {
        SCOPED_TRACE(plugin.id);
        expectBadSamplesHeardAsTheRule(plugin.channels, [&](const std::vector<std::vector<float>>& input) {
            ClapInstance p(plugin.id);
            EXPECT_TRUE(p.activate(44100.0, RunFrames));
            return renderPlugin(p, input, {});
        });
    }
}

// Values set by a host, saved; a new instance given the state renders as
// the first, and reports the same values.
TEST(ClapPlugins, StateRestoresAnInstanceExactly) {
    const Change set[] = {{0, 0, -21.0}, {0, 1, 2.25}, {0, 2, 70.0}, {0, 3, 64.0}, {0, 4, 1.0}, {0, 5, 40.0}};
    for (const Plugin& plugin : plugins) {
        SCOPED_TRACE(plugin.id);
        std::vector<std::uint8_t> state;
        std::vector<std::vector<float>> first;
        {
            ClapInstance p(plugin.id);
            EventList events;
            for (const Change& c : set) events.add(0, c.id, c.value);
            p.flush(events);
            state = p.saveState();
            ASSERT_TRUE(p.activate(44100.0, RunFrames));
            first = renderPlugin(p, material(plugin.channels, 44100), {});
        }
        ClapInstance again(plugin.id);
        ASSERT_TRUE(again.loadState(state));
        for (const Change& c : set) {
            double value = 0.0;
            again.params()->get_value(again.plugin(), c.id, &value);
            EXPECT_EQ(value, c.value) << "parameter " << c.id;
        }
        ASSERT_TRUE(again.activate(44100.0, RunFrames));
        EXPECT_EQ(firstDifference(renderPlugin(again, material(plugin.channels, 44100), {}), first), -1);
        EXPECT_NE(firstDifference(renderEngine(44100.0, material(plugin.channels, 44100), {}), first), -1)
            << "the state changed nothing";
    }
}

// A state loaded while the audio thread processes, as a host restores a
// preset during playback: the values pass between the threads without a
// race (the ThreadSanitizer build runs this), no call is refused, and the
// state loaded last is the instance's.
TEST(ClapConcurrency, StateLoadedWhileProcessing) {
    ClapInstance p(plugins[0].id);
    std::vector<std::uint8_t> states[2];
    for (int k = 0; k < 2; ++k) {
        EventList events;
        events.add(0, 2, k == 0 ? 10.0 : 80.0);   // lowpass
        events.add(0, 5, k == 0 ? 100.0 : 30.0);  // dry
        p.flush(events);
        states[k] = p.saveState();
    }
    ASSERT_TRUE(p.activate(44100.0, RunFrames));
    const std::vector<std::vector<float>> input = material(2, RunFrames);
    std::vector<std::vector<float>> planes = input;
    float* io[2] = {planes[0].data(), planes[1].data()};
    const EventList none;
    EXPECT_EQ(loadStatesWhilePlaying(
                  [&] {
                      planes = input;
                      return p.process(io, 2, RunFrames, none) == CLAP_PROCESS_CONTINUE;
                  },
                  [&](int k) { return p.loadState(states[k]); }),
              0);
    EXPECT_EQ(p.saveState(), states[1]);
}

// A state this version cannot read is refused whole: the values stay. One
// from a later version with a seventh value gives its first six.
TEST(ClapPlugins, StatesRefusedWholeOrTaken) {
    ClapInstance p(plugins[0].id);
    EventList events;
    events.add(0, 1, 4.0);
    p.flush(events);
    std::vector<std::uint8_t> good = p.saveState();
    ASSERT_EQ(good.size(), 6u + 4u * ControlCount);
    EXPECT_EQ(std::string(good.begin(), good.begin() + 4), "QLXR");

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> bad = {{"empty", {}}, {"short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)}};
    bad.push_back({"magic", good});
    bad.back().bytes[0] = 'X';
    bad.push_back({"version 0", good});
    bad.back().bytes[4] = 0;
    bad.push_back({"NaN", good});
    std::memset(&bad.back().bytes[6 + 4 * 2], 0xFF, 4);
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        ClapInstance q(plugins[0].id);
        q.flush(events);
        EXPECT_FALSE(q.loadState(c.bytes));
        double time = 0.0;
        q.params()->get_value(q.plugin(), 1, &time);
        EXPECT_EQ(time, 4.0);
    }

    std::vector<std::uint8_t> later = good;
    later[4] = 2, later[5] = std::uint8_t(ControlCount + 1);
    later.insert(later.end(), {0, 0, 0x80, 0x3F});  // 1.0f
    ClapInstance q(plugins[0].id);
    ASSERT_TRUE(q.loadState(later));
    EXPECT_EQ(q.saveState(), good);
}

// Full-scale noise into the combs, then silence: the output is silent as
// quillox's tail ends (below 2^-24) before the reported tail ends, and not
// long before it (a tail reported far too long keeps a host's render
// running for nothing). Short and long times, every quality, wet levels.
TEST(ClapPlugins, TailCoversTheReverb) {
    struct Case {
        double amount, time, quality;
    };
    for (const Case& c : {Case{-30.0, 8.46875, 2}, Case{0.0, 1.0, 2}, Case{-60.0, 3.0, 1}, Case{-10.0, 0.3, 0}}) {
        for (double rate : {44100.0, 96000.0}) {
            SCOPED_TRACE(testing::Message()
                         << c.amount << " dB, " << c.time << " s, quality " << c.quality << ", " << rate);
            ClapInstance p(plugins[0].id);
            EventList events;
            events.add(0, 0, c.amount);
            events.add(0, 1, c.time);
            events.add(0, 4, c.quality);
            events.add(0, 5, 0.0);
            p.flush(events);
            ASSERT_TRUE(p.activate(rate, RunFrames));
            const std::uint32_t tail = p.extension<TailExtension>("clap.tail")->get(p.plugin());
            const std::uint32_t input = std::uint32_t(rate) * 2;
            const std::uint32_t last =
                lastSoundAfter(renderPlugin(p, fullScaleThenSilence(input, tail + std::uint32_t(rate)), {}), input);
            EXPECT_LE(last, tail);
            if (tail < std::uint32_t(30 * rate)) {
                EXPECT_GT(last, tail / 2) << "tail " << tail;
            }
        }
    }
}

}  // namespace
