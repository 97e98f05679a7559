/*
 * Runs the readers of knob values, quality, durations, whole numbers and profile values over
 * tables of text, each row pairing a text with what must come back. An empty error string means
 * the text was accepted and the value counts; for refused text the error is searched for the
 * permitted range or choices, so the wording around them is free and the value goes unchecked. The
 * profile reader has no error: it returns a number even for "abc", and a flag telling whether the
 * text was read as written.
 */
#include "host/readings.h"
#include "host/settings_file.h"
#include "host/units.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// With a unit, a knob's range maps linearly onto 0..16384: -24 dB lies 36/60 of the way up from
// -60, which is 9830.4, and 3.5 s gives (3.5 - 0.01) / 20.48 * 16384 = 2792. Fractions left over
// here are below one half, so these rows do not tell rounding from truncation.
TEST(Units, MapToSliderValuesAtBothEndsAndBetween) {
    struct Case {
        Knob knob;
        const char* text;
        std::int32_t slider;
    };
    // Without a unit the number is the slider value itself, so for Amount "0" is the bottom of the
    // range while "0dB" is the top.
    const Case cases[] = {
        {Knob::Amount, "-60dB", 0},     {Knob::Amount, "0dB", 16384},   {Knob::Amount, "-30dB", 8192},
        {Knob::Amount, "-24dB", 9830},  {Knob::Amount, "-24 db", 9830}, {Knob::Time, "0.01s", 0},
        {Knob::Time, "20.49s", 16384},  {Knob::Time, "3.5s", 2792},     {Knob::Time, "10ms", 0},
        {Knob::Time, "800ms", 632},     {Knob::Time, "8.46875S", 6767}, {Knob::Lowpass, "0%", 0},
        {Knob::Lowpass, "100%", 16384}, {Knob::Lowpass, "30%", 4915},   {Knob::Gain, "0%", 0},
        {Knob::Gain, "100%", 16384},    {Knob::Gain, "80%", 13107},     {Knob::Gain, "+50%", 8192},
        {Knob::Amount, "0", 0},         {Knob::Amount, "16384", 16384}, {Knob::Time, "6767", 6767},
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
    // A bare number is held against the slider's 0..16384. A unit, even another knob's as in
    // "-24%" for Amount, or text that holds no number brings up the knob's own range instead.
    const Case cases[] = {
        {Knob::Amount, "-60.5dB", "-60..0 dB"},   {Knob::Amount, "1dB", "-60..0 dB"},
        {Knob::Time, "0.009s", "0.01..20.49 s"},  {Knob::Time, "20.5s", "0.01..20.49 s"},
        {Knob::Time, "21000ms", "0.01..20.49 s"}, {Knob::Lowpass, "-1%", "0..100 %"},
        {Knob::Gain, "100.1%", "0..100 %"},       {Knob::Gain, "16385", "0..16384"},
        {Knob::Amount, "-1", "0..16384"},         {Knob::Time, "3.5", "0..16384"},  // a slider value is whole
        {Knob::Time, "3.5h", "0.01..20.49 s"},    {Knob::Amount, "-24%", "-60..0 dB"},
        {Knob::Lowpass, "", "0..100 %"},          {Knob::Gain, "loud", "0..100 %"},
        {Knob::Amount, "nan", "-60..0 dB"},       {Knob::Time, "1e999s", "0.01..20.49 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reading r = readKnob(c.knob, c.text);
        // Text wrongly accepted fails here as well, since its empty error contains no range.
        EXPECT_NE(r.error.find(c.range), std::string::npos) << r.error;
    }
}

TEST(Units, ReadQualityByNameOrNumber) {
    struct Case {
        const char* text;
        std::int32_t quality;
    };
    // The first element has to name Case: the list's type is deduced, and the bare braces after it
    // carry none.
    for (Case c : {Case{"low", 0}, {"Medium", 1}, {"HIGH", 2}, {"0", 0}, {"2", 2}}) {
        SCOPED_TRACE(c.text);
        Reading r = readQuality(c.text);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.value, c.quality);
    }
    for (const char* bad : {"3", "-1", "best", ""})
        EXPECT_NE(readQuality(bad).error.find("low, medium or high"), std::string::npos) << bad;
}

TEST(Readings, DurationsTakeSecondsOrMillisecondsAndRefuseWhatIsNoNumber) {
    struct Case {
        const char* text;
        double seconds;  // NaN: refused
        const char* why;
    };
    // "inf" is refused as a word, but "1e999" is a well-formed number too large for a double,
    // hence the different reasons. The limit of 600 is itself allowed.
    const Case cases[] = {
        {"1.5s", 1.5, ""},
        {"800ms", 0.8, ""},
        {"2", 2, ""},
        {"0", 0, ""},
        {" 600 S ", 600, ""},
        {"+3MS", 0.003, ""},
        {"nan", NAN, "not a number"},
        {"-nan", NAN, "not a number"},
        {"inf", NAN, "not a number"},
        {"", NAN, "not a number"},
        {"s", NAN, "not a number"},
        {"1e999", NAN, "out of range"},
        {"-1", NAN, "out of range"},
        {"600.5", NAN, "out of range"},
        {"5h", NAN, "unknown unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        NumberReading r = readSeconds(c.text, 600);
        // NaN compares unequal even to itself, so the mark for a refused row needs isnan.
        if (std::isnan(c.seconds)) {
            EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("0..600 s"), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.error, "");
            // Converting milliseconds may leave the last bits of 0.8 or 0.003 different from the
            // literal; this comparison tolerates that.
            EXPECT_DOUBLE_EQ(r.value, c.seconds);
        }
    }
}

TEST(Readings, WholeNumbersRefuseFractionsAndTrailingText) {
    struct Case {
        const char* text;
        const char* why;  // empty: accepted
    };
    for (Case c : {Case{"576", ""},
                   {"+1", ""},
                   {"65536", ""},
                   {"abc", "not a number"},
                   {"5.5", "not a number"},
                   {"12abc", "not a number"},
                   {"nan", "not a number"},
                   {"0", "out of range"},
                   {"65537", "out of range"},
                   {"99999999999999999999", "out of range"}}) {
        SCOPED_TRACE(c.text);
        NumberReading r = readWhole(c.text, 1, 65536);
        if (*c.why == '\0') {
            EXPECT_EQ(r.error, "");
            // Exact comparison is fine here, as whole numbers up to 65536 have exact doubles.
            EXPECT_EQ(r.value, std::stod(c.text));
        } else {
            EXPECT_NE(r.error.find(c.why), std::string::npos) << r.error;
            EXPECT_NE(r.error.find("1..65536"), std::string::npos) << r.error;
        }
    }
}

TEST(Readings, ProfileValuesAsThePlayerReadsThem) {
    struct Case {
        const char* text;
        std::int64_t read;
        bool exact;  // read as written
    };
    // Reading stops at the first character that does not fit, and large numbers keep their low 32
    // bits as a signed value: 4294967396 is 2^32 + 100 and gives 100, while 2147483648 turns
    // negative. A prefixed number such as 0x2666 yields its value, 9830, yet does not count as
    // exact.
    const Case cases[] = {
        {"8192", 8192, true},
        {"+8192", 8192, true},
        {"-1", -1, true},
        {"0", 0, true},
        {"abc", 0, false},
        {"12ab", 12, false},
        {"1 2", 1, false},
        {"-", 0, false},
        {"0x2666", 9830, false},
        {"0o17", 15, false},
        {"0b101", 5, false},
        {"0X10", 0, false},  // the prefixes are lower case
        {"4294967396", 100, false},
        {"99999999999999999999", 1661992959, false},
        {"2147483648", -2147483648LL, false},
        {"-2147483648", -2147483648LL, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as the opposite of the expected flag, so a call that leaves it unset fails.
        bool exact = !c.exact;
        EXPECT_EQ(playerProfileValue(c.text, exact), c.read);
        EXPECT_EQ(exact, c.exact);
    }
}

}  // namespace
