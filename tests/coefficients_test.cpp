#include "reverb/network.h"
#include "signals.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// The pass gain g of comb i, undoing the (1 - a) the feedback carries.
double combPassGain(int i) { return combLines[i].feedback / (1.0 - combLines[i].damping); }

TEST(Coefficients, DefaultsAt44100) {
    freshNetwork({44100, 2, 576});
    EXPECT_NEAR(combPassGain(0), 0.973, 5e-4);
    EXPECT_NEAR(combPassGain(5), 0.951, 5e-4);
    EXPECT_NEAR(combLines[0].feedback, 0.676, 5e-4);
    EXPECT_NEAR(combLines[5].feedback, 0.660, 5e-4);
    for (int i = 1; i < CombCount; ++i) EXPECT_LT(combLines[i].feedback, combLines[i - 1].feedback);
    for (const CombLine& c : combLines) {
        EXPECT_FLOAT_EQ(c.damping, float(5000.0 / 16384.0));
        EXPECT_EQ(c.state, 0.0f);
    }
    EXPECT_NEAR(allpassLines[0].allpassGain, 0.992, 5e-4);
    EXPECT_NEAR(allpassLines[4].allpassGain, 0.999, 5e-4);
    EXPECT_NEAR(wetGain, 0.0316, 5e-5);
    EXPECT_NEAR(outputGain, 0.812, 5e-4);
}

TEST(Coefficients, LowerRateGivesLowerPassGains) {
    freshNetwork({22050, 2, 576});
    EXPECT_NEAR(combPassGain(0), 0.946, 5e-4);
}

TEST(Coefficients, TimeExtremes) {
    freshNetwork({44100, 1, 64});
    reverbSettings.time = 0;
    reverbSettings.lowpass = 0;
    dirtySet.fetch_or(DirtyTime, std::memory_order_release);
    deriveCoefficients(44100);
    for (const CombLine& c : combLines) EXPECT_LT(c.feedback, 1e-10f);
    const double shortGains[AllpassCount] = {0.001, 0.114, 0.204, 0.305, 0.437};
    for (int j = 0; j < AllpassCount; ++j) EXPECT_NEAR(allpassLines[j].allpassGain, shortGains[j], 5e-4) << j;

    reverbSettings.time = 16384;
    dirtySet.fetch_or(DirtyTime, std::memory_order_release);
    deriveCoefficients(44100);
    EXPECT_NEAR(combLines[0].feedback, 0.989, 5e-4);  // no damping: feedback is the pass gain
    EXPECT_NEAR(combLines[5].feedback, 0.979, 5e-4);
    for (const AllpassLine& a : allpassLines) EXPECT_GT(a.allpassGain, 0.996f);
}

TEST(Coefficients, ExactEndsOfTheSliders) {
    struct Case { std::int32_t amount, gain, lowpass; float wet, out, damping; bool feedbackZero; };
    for (Case c : {Case{16384, 16384, 16384, 1.0f, 1.0f, 1.0f, true}, Case{0, 0, 0, 0.001f, 0.0f, 0.0f, false},
                   Case{8192, 8192, 8192, 0.031622777f, 0.5f, 0.5f, false}}) {
        SCOPED_TRACE(c.amount);
        freshNetwork({44100, 2, 64});
        reverbSettings.amount = c.amount;
        reverbSettings.gain = c.gain;
        reverbSettings.lowpass = c.lowpass;
        dirtySet.store(DirtyAll);
        deriveCoefficients(44100);
        EXPECT_FLOAT_EQ(wetGain, c.wet);
        EXPECT_EQ(outputGain, c.out);
        EXPECT_EQ(combLines[3].damping, c.damping);
        EXPECT_EQ(combLines[3].feedback == 0.0f, c.feedbackZero);
    }
}

// Each bit recomputes its own group and nothing else; an empty set keeps the
// comb states running.
TEST(Coefficients, EachBitRecomputesOnlyItsGroup) {
    struct Case { std::uint32_t bits; bool wet, out, filters; };
    for (Case c : {Case{0, false, false, false}, Case{DirtyAmount, true, false, false},
                   Case{DirtyGain, false, true, false}, Case{DirtyTime, false, false, true},
                   Case{DirtyLowpass, false, false, true}, Case{0xFFFFFFF0u, false, false, false}}) {
        SCOPED_TRACE(c.bits);
        freshNetwork({44100, 1, 64});
        for (CombLine& l : combLines) l.state = 7.0f;  // as if blocks had run
        reverbSettings.amount = 100;
        reverbSettings.gain = 100;
        reverbSettings.time = 100;
        float wetBefore = wetGain, outBefore = outputGain, fbBefore = combLines[0].feedback;
        float apBefore = allpassLines[0].allpassGain;
        dirtySet.fetch_or(c.bits, std::memory_order_release);
        deriveCoefficients(44100);
        EXPECT_EQ(dirtySet.load(), 0u);
        EXPECT_EQ(wetGain != wetBefore, c.wet);
        EXPECT_EQ(outputGain != outBefore, c.out);
        EXPECT_EQ(combLines[0].feedback != fbBefore, c.filters);
        EXPECT_EQ(allpassLines[0].allpassGain != apBefore, c.filters);
        EXPECT_EQ(combLines[5].state, c.filters ? 0.0f : 7.0f);
    }
}

TEST(Coefficients, SampleRateIsSeenOnlyWithTheFilters) {
    freshNetwork({44100, 1, 64});
    float at44 = combLines[0].feedback;
    dirtySet.fetch_or(DirtyGain);
    deriveCoefficients(22050);
    EXPECT_EQ(combLines[0].feedback, at44);
    dirtySet.fetch_or(DirtyLowpass);
    deriveCoefficients(22050);
    EXPECT_LT(combLines[0].feedback, at44);
}

// Values only a hand-edited settings file can bring: time and lowpass act
// at the nearest slider end, a rate below 1 acts as 1, amount and gain keep
// their formulas but stay finite.
TEST(Coefficients, OutOfRangeValuesStayFiniteAndStable) {
    struct Case { std::int32_t amount, time, lowpass, gain, rate; std::int32_t sameTime, sameLowpass, sameRate; };
    for (Case c : {Case{INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0, 0, 1},
                   Case{INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 16384, 16384, 1},
                   Case{-1, -7, 16385, -1, -44100, 0, 16384, 1},
                   Case{20000, 99999, -1, 40000, INT_MAX, 16384, 0, INT_MAX}}) {
        SCOPED_TRACE(c.time);
        freshNetwork({44100, 1, 64});
        reverbSettings.amount = c.amount;
        reverbSettings.gain = c.gain;
        reverbSettings.time = c.sameTime;
        reverbSettings.lowpass = c.sameLowpass;
        dirtySet.store(DirtyAll);
        deriveCoefficients(c.sameRate);
        CombLine expected[CombCount];
        std::copy(std::begin(combLines), std::end(combLines), expected);
        float expectedAllpass = allpassLines[4].allpassGain;

        reverbSettings.time = c.time;
        reverbSettings.lowpass = c.lowpass;
        dirtySet.store(DirtyAll);
        deriveCoefficients(c.rate);
        EXPECT_TRUE(std::isfinite(wetGain) && wetGain >= 0.0f);
        EXPECT_TRUE(std::isfinite(outputGain));
        EXPECT_EQ(reverbSettings.time.load(), c.time);  // the stored value stays
        for (int i = 0; i < CombCount; ++i) {
            EXPECT_EQ(combLines[i].feedback, expected[i].feedback);
            EXPECT_EQ(combLines[i].damping, expected[i].damping);
            EXPECT_LT(combLines[i].feedback, 1.0f);
        }
        EXPECT_EQ(allpassLines[4].allpassGain, expectedAllpass);
    }
}

}  // namespace
