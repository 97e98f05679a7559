#include "host/units.h"

#include <gtest/gtest.h>

namespace {

TEST(Units, MapToSliderValuesAtBothEndsAndBetween) {
    struct Case {
        Knob knob;
        const char* text;
        std::int32_t slider;
    };
    const Case cases[] = {
        {Knob::Amount, "-60dB", 0},      {Knob::Amount, "0dB", 16384},     {Knob::Amount, "-30dB", 8192},
        {Knob::Amount, "-24dB", 9830},   {Knob::Amount, "-24 db", 9830},   {Knob::Time, "0.01s", 0},
        {Knob::Time, "20.49s", 16384},   {Knob::Time, "3.5s", 2792},       {Knob::Time, "10ms", 0},
        {Knob::Time, "800ms", 632},      {Knob::Time, "8.46875S", 6767},   {Knob::Lowpass, "0%", 0},
        {Knob::Lowpass, "100%", 16384},  {Knob::Lowpass, "30%", 4915},     {Knob::Gain, "0%", 0},
        {Knob::Gain, "100%", 16384},     {Knob::Gain, "80%", 13107},       {Knob::Gain, "+50%", 8192},
        {Knob::Amount, "0", 0},          {Knob::Amount, "16384", 16384},   {Knob::Time, "6767", 6767},
        {Knob::Gain, " 13297 ", 13297},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reading r = readKnob(c.knob, c.text);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.value, c.slider);
    }
}

TEST(Units, RefuseWhatIsOutsideTheRangeAndSayWhichRange) {
    struct Case {
        Knob knob;
        const char* text;
        const char* range;
    };
    const Case cases[] = {
        {Knob::Amount, "-60.5dB", "-60..0 dB"}, {Knob::Amount, "1dB", "-60..0 dB"},
        {Knob::Time, "0.009s", "0.01..20.49 s"}, {Knob::Time, "20.5s", "0.01..20.49 s"},
        {Knob::Time, "21000ms", "0.01..20.49 s"}, {Knob::Lowpass, "-1%", "0..100 %"},
        {Knob::Gain, "100.1%", "0..100 %"},     {Knob::Gain, "16385", "0..16384"},
        {Knob::Amount, "-1", "0..16384"},        {Knob::Time, "3.5", "0..16384"},  // a slider value is whole
        {Knob::Time, "3.5h", "0.01..20.49 s"},   {Knob::Amount, "-24%", "-60..0 dB"},
        {Knob::Lowpass, "", "0..100 %"},         {Knob::Gain, "loud", "0..100 %"},
        {Knob::Amount, "nan", "-60..0 dB"},      {Knob::Time, "1e999s", "0.01..20.49 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reading r = readKnob(c.knob, c.text);
        EXPECT_NE(r.error.find(c.range), std::string::npos) << r.error;
    }
}

TEST(Units, ReadQualityByNameOrNumber) {
    struct Case {
        const char* text;
        std::int32_t quality;
    };
    for (Case c : {Case{"low", 0}, {"Medium", 1}, {"HIGH", 2}, {"0", 0}, {"2", 2}}) {
        SCOPED_TRACE(c.text);
        Reading r = readQuality(c.text);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.value, c.quality);
    }
    for (const char* bad : {"3", "-1", "best", ""}) EXPECT_NE(readQuality(bad).error.find("low, medium or high"), std::string::npos) << bad;
}

}  // namespace
