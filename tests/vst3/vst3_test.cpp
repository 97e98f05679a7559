// quillox.vst3 through the tests' own VST3 host: the classes and their
// never-changing ids, the parameters, renders against the engine's float
// path cut at the same frames, bypass, the state across instances and the
// reported tail.
#include "daw_render.h"
#include "vst3_host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Class {
    v3_tuid id;
    std::int32_t channels;
    const char* name;
};
// The ids sessions store: these bytes must never change.
const Class classes[] = {
    {V3_ID(0x1737CFB7, 0xA1FF4021, 0xA78EE769, 0x92EC9CB2), 2, "Quillox Reverb (stereo)"},
    {V3_ID(0xE60B80B6, 0x22A34B2F, 0xA086C3B4, 0xDE1FCDA9), 1, "Quillox Reverb (mono)"},
};
constexpr v3_param_id Bypass = ControlCount;

std::string narrow(const std::int16_t* text) {
    std::string s;
    for (; *text != 0; ++text) s += char(*text);
    return s;
}

// A control's value in the unit, as the host's 0..1 and back through the
// plug-in's linear mapping (quality's levels rounded): what the plug-in
// takes from a point.
double normalised(std::uint32_t id, double value) {
    const ControlInfo c = controlInfo(int(id));
    return std::clamp((value - c.minimum) / (c.maximum - c.minimum), 0.0, 1.0);
}
double taken(std::uint32_t id, double value) {
    const ControlInfo c = controlInfo(int(id));
    const double v = c.minimum + normalised(id, value) * (c.maximum - c.minimum);
    return c.levels != nullptr ? std::round(v) : v;
}

// The instance in runs of RunFrames frames, each run's changes as points.
std::vector<std::vector<float>> renderPlugin(Vst3Instance& p, std::vector<std::vector<float>> planes,
                                             const std::vector<Change>& changes, std::int64_t bypassFrom = -1) {
    const std::uint32_t frames = std::uint32_t(planes[0].size());
    ParameterChanges points;
    std::size_t next = 0;
    for (std::uint32_t at = 0; at < frames; at += RunFrames) {
        const std::uint32_t n = std::min(RunFrames, frames - at);
        points.clear();
        for (; next < changes.size() && changes[next].frame < at + n; ++next)
            points.add(changes[next].id, std::int32_t(changes[next].frame - at),
                       normalised(changes[next].id, changes[next].value));
        if (bypassFrom >= at && bypassFrom < at + n) points.add(Bypass, std::int32_t(bypassFrom - at), 1.0);
        float* io[2] = {planes[0].data() + at, planes.size() == 2 ? planes[1].data() + at : nullptr};
        EXPECT_EQ(p.process(io, std::int32_t(n), points), V3_OK);
    }
    return planes;
}

std::vector<Change> asTaken(std::vector<Change> changes) {
    for (Change& c : changes) c.value = taken(c.id, c.value);
    return changes;
}

TEST(Vst3Plugins, FactoryOffersStereoAndMono) {
    v3_plugin_factory_cpp* f = factoryTable();
    v3_factory_info info;
    ASSERT_EQ(f->v1.get_factory_info(vst3Factory(), &info), V3_OK);
    EXPECT_STREQ(info.vendor, "Quillox");
    ASSERT_EQ(f->v1.num_classes(vst3Factory()), 2);
    for (std::int32_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(classes[i].name);
        v3_class_info_2 c;
        ASSERT_EQ(f->v2.get_class_info_2(vst3Factory(), i, &c), V3_OK);
        EXPECT_TRUE(v3_tuid_match(c.class_id, classes[i].id));
        EXPECT_STREQ(c.category, "Audio Module Class");
        EXPECT_STREQ(c.name, classes[i].name);
        EXPECT_STREQ(c.sub_categories, "Fx|Reverb");
        EXPECT_STREQ(c.version, QUILLOX_VERSION);

        Vst3Instance p(classes[i].id, classes[i].channels);
        for (std::int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            ASSERT_EQ(p.component()->get_bus_count(p.componentObject(), V3_AUDIO, direction), 1);
            EXPECT_EQ(p.component()->get_bus_count(p.componentObject(), V3_EVENT, direction), 0);
            v3_bus_info bus;
            ASSERT_EQ(p.component()->get_bus_info(p.componentObject(), V3_AUDIO, direction, 0, &bus), V3_OK);
            EXPECT_EQ(bus.channel_count, classes[i].channels);
        }
        v3_speaker_arrangement other = classes[i].channels == 2 ? V3_SPEAKER_M : V3_SPEAKER_L | V3_SPEAKER_R;
        EXPECT_NE(p.processor()->set_bus_arrangements(p.processorObject(), &other, 1, &other, 1), V3_OK);
        EXPECT_EQ(p.processor()->get_latency_samples(p.processorObject()), 0u);
    }
    void* none = nullptr;
    const v3_tuid unknown = V3_ID(1, 2, 3, 4);
    EXPECT_NE(f->v1.create_instance(vst3Factory(), unknown, v3_component_iid, &none), V3_OK);
    EXPECT_EQ(none, nullptr);
}

// The six controls with the LV2 ports' names, units and defaults, quality a
// list of three not automated, then bypass.
TEST(Vst3Plugins, ParametersAreTheControlsAndBypass) {
    Vst3Instance p(classes[0].id, 2);
    v3_edit_controller* c = p.controller();
    void* self = p.controllerObject();
    ASSERT_EQ(c->get_parameter_count(self), ControlCount + 1);
    for (std::int32_t k = 0; k < ControlCount; ++k) {
        SCOPED_TRACE(k);
        const ControlInfo control = controlInfo(k);
        v3_param_info info;
        ASSERT_EQ(c->get_parameter_info(self, k, &info), V3_OK);
        EXPECT_EQ(info.param_id, v3_param_id(k));
        EXPECT_EQ(narrow(info.title), control.name);
        EXPECT_EQ(narrow(info.units), unitInfo(control.unit).symbol);
        const bool quality = k == int(Parameter::Quality);
        EXPECT_EQ(info.step_count, quality ? 2 : 0);
        EXPECT_EQ(bool(info.flags & V3_PARAM_CAN_AUTOMATE), !quality);
        EXPECT_EQ(bool(info.flags & V3_PARAM_IS_LIST), quality);
        EXPECT_DOUBLE_EQ(c->normalised_parameter_to_plain(self, info.param_id, info.default_normalised_value),
                         control.defaultValue);
        EXPECT_EQ(c->normalised_parameter_to_plain(self, info.param_id, 0.0), control.minimum);
        EXPECT_EQ(c->normalised_parameter_to_plain(self, info.param_id, 1.0), control.maximum);
        EXPECT_EQ(c->get_parameter_normalised(self, info.param_id), info.default_normalised_value);
    }
    v3_param_info bypass;
    ASSERT_EQ(c->get_parameter_info(self, Bypass, &bypass), V3_OK);
    EXPECT_EQ(bypass.param_id, Bypass);
    EXPECT_EQ(bypass.step_count, 1);
    EXPECT_TRUE(bypass.flags & V3_PARAM_IS_BYPASS);
    EXPECT_EQ(c->get_parameter_info(self, ControlCount + 1, &bypass), InvalidArgument);
    v3_str_128 text;
    ASSERT_EQ(c->get_parameter_string_for_value(self, v3_param_id(Parameter::Quality), 0.5, text), V3_OK);
    EXPECT_EQ(narrow(text), "Medium");
}

// Each point lands on its frame: bit for bit the engine cut at the same
// frames, at both common rates, both classes.
TEST(Vst3Plugins, RenderAsTheEngineCutAtEachPoint) {
    for (double rate : {44100.0, 48000.0}) {
        for (const Class& c : classes) {
            SCOPED_TRACE(testing::Message() << c.name << " at " << rate);
            const std::uint32_t frames = std::uint32_t(rate) * 3;
            const std::vector<Change> changes = automation(frames);
            Vst3Instance p(c.id, c.channels);
            ASSERT_TRUE(p.activate(rate, std::int32_t(RunFrames)));
            const auto heard = renderPlugin(p, material(std::uint32_t(c.channels), frames), changes);
            EXPECT_EQ(firstDifference(
                          heard, renderEngine(rate, material(std::uint32_t(c.channels), frames), asTaken(changes))),
                      -1);
        }
    }
}

// From the frame bypass is set on, the output is the input, bit for bit;
// before it, the reverb.
TEST(Vst3Plugins, BypassPassesTheInputFromItsFrame) {
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        constexpr std::uint32_t Frames = 44100, From = 20 * RunFrames + 301;
        Vst3Instance p(c.id, c.channels);
        ASSERT_TRUE(p.activate(44100.0, std::int32_t(RunFrames)));
        const auto input = material(std::uint32_t(c.channels), Frames);
        const auto heard = renderPlugin(p, input, {}, From);
        const auto reverb = renderEngine(44100.0, input, {});
        for (std::size_t ch = 0; ch < input.size(); ++ch) {
            EXPECT_TRUE(std::equal(heard[ch].begin(), heard[ch].begin() + From, reverb[ch].begin()));
            EXPECT_FALSE(std::equal(heard[ch].begin(), heard[ch].begin() + From, input[ch].begin()));
            EXPECT_TRUE(std::equal(heard[ch].begin() + From, heard[ch].end(), input[ch].begin() + From));
        }
    }
}

// One bad sample from upstream does not leave the reverb dead: it is heard
// as the engine's input rule makes it, in either class.
TEST(Vst3Plugins, BadInputSamplesAreHeardAsTheInputRuleMakesThem) {
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        expectBadSamplesHeardAsTheRule(std::uint32_t(c.channels), [&](const std::vector<std::vector<float>>& input) {
            Vst3Instance p(c.id, c.channels);
            EXPECT_TRUE(p.activate(44100.0, std::int32_t(RunFrames)));
            return renderPlugin(p, input, {});
        });
    }
}

// Values set by points, saved as the component's state; a new instance
// given it renders as the first and shows the same values; a state of
// another kind is refused.
TEST(Vst3Plugins, StateRestoresAnInstanceExactly) {
    const Change set[] = {{0, 0, -21.0}, {0, 1, 2.25}, {0, 2, 70.0}, {0, 3, 64.0}, {0, 4, 1.0}, {0, 5, 40.0}};
    for (const Class& c : classes) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> state;
        std::vector<std::vector<float>> first;
        {
            Vst3Instance p(c.id, c.channels);
            ASSERT_TRUE(p.activate(44100.0, std::int32_t(RunFrames)));
            ParameterChanges points;
            for (const Change& s : set) points.add(s.id, 0, normalised(s.id, s.value));
            ASSERT_EQ(p.process(nullptr, 0, points), V3_OK);  // a flush: points and no audio
            state = p.saveState();
            first = renderPlugin(p, material(std::uint32_t(c.channels), 44100), {});
        }
        Vst3Instance again(c.id, c.channels);
        ASSERT_TRUE(again.loadState(state));
        for (const Change& s : set)
            EXPECT_DOUBLE_EQ(again.controller()->get_parameter_normalised(again.controllerObject(), s.id),
                             normalised(s.id, s.value))
                << "parameter " << s.id;
        ASSERT_TRUE(again.activate(44100.0, std::int32_t(RunFrames)));
        EXPECT_EQ(firstDifference(renderPlugin(again, material(std::uint32_t(c.channels), 44100), {}), first), -1);
        EXPECT_NE(firstDifference(renderEngine(44100.0, material(std::uint32_t(c.channels), 44100), {}), first), -1)
            << "the state changed nothing";

        std::vector<std::uint8_t> other = state;
        other[0] = 'X';
        Vst3Instance refusing(c.id, c.channels);
        EXPECT_FALSE(refusing.loadState(other));
        EXPECT_EQ(refusing.saveState(), Vst3Instance(c.id, c.channels).saveState());
    }
}

// A state loaded while the audio thread processes, as a host restores a
// preset during playback: the values pass between the threads without a
// race (the ThreadSanitizer build runs this), no call is refused, and the
// state loaded last is the instance's.
TEST(Vst3Concurrency, StateLoadedWhileProcessing) {
    const Class& c = classes[0];
    Vst3Instance p(c.id, c.channels);
    ASSERT_TRUE(p.activate(44100.0, std::int32_t(RunFrames)));
    std::vector<std::uint8_t> states[2];
    ParameterChanges points;
    for (int k = 0; k < 2; ++k) {
        points.clear();
        points.add(2, 0, normalised(2, k == 0 ? 10.0 : 80.0));   // lowpass
        points.add(5, 0, normalised(5, k == 0 ? 100.0 : 30.0));  // dry
        ASSERT_EQ(p.process(nullptr, 0, points), V3_OK);
        states[k] = p.saveState();
    }
    points.clear();
    const std::vector<std::vector<float>> input = material(2, RunFrames);
    std::vector<std::vector<float>> planes = input;
    float* io[2] = {planes[0].data(), planes[1].data()};
    EXPECT_EQ(loadStatesWhilePlaying(
                  [&] {
                      planes = input;
                      return p.process(io, std::int32_t(RunFrames), points) == V3_OK;
                  },
                  [&](int k) { return p.loadState(states[k]); }),
              0);
    EXPECT_EQ(p.saveState(), states[1]);
}

// The tail follows the settings and covers the reverb: full-scale noise,
// then silence, is silent as quillox's tail ends before it ends.
TEST(Vst3Plugins, TailCoversTheReverb) {
    Vst3Instance p(classes[0].id, 2);
    ASSERT_TRUE(p.activate(48000.0, std::int32_t(RunFrames)));
    const std::uint32_t longest = p.processor()->get_tail_samples(p.processorObject());
    ParameterChanges points;
    points.add(std::uint32_t(Parameter::Time), 0, normalised(std::uint32_t(Parameter::Time), 1.0));
    points.add(DryControl, 0, 0.0);
    ASSERT_EQ(p.process(nullptr, 0, points), V3_OK);
    const std::uint32_t tail = p.processor()->get_tail_samples(p.processorObject());
    EXPECT_LT(tail, longest);
    const std::uint32_t input = 48000;
    const std::uint32_t last = lastSoundAfter(renderPlugin(p, fullScaleThenSilence(input, tail + 48000), {}), input);
    EXPECT_LE(last, tail);
    EXPECT_GT(last, tail / 2);
}

}  // namespace
