/*
 * Checks deriveCoefficients against worked-out gains, through a small harness that owns a bare
 * network and its parameters. The tests store words with assign, which marks nothing, then mark
 * bits themselves and derive again, so they decide which groups the derivation sees. Deriving
 * empties the change set, so a second derivation needs marks of its own. Only gains, damping and
 * comb states are looked at; no delay memory is built here.
 */
#include "reverb/coefficients.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

namespace {

// A network's coefficients and the parameters they come from, derived at
// first as prepare derives them: everything marked changed.
struct Derivation {
    DelayNetwork network;
    SharedParameters parameters;
    explicit Derivation(std::int32_t rate) {
        // Fresh parameters hold the defaults but mark nothing, so without this the first
        // derivation would leave the network's gains at zero.
        parameters.markAll();
        derive(rate);
    }
    void mark(std::uint32_t bits) { parameters.mark(bits); }
    void derive(std::int32_t rate, bool keepCombMemories = false) {
        deriveCoefficients(network, parameters, rate, keepCombMemories);
    }
    // The pass gain g of comb i, undoing the (1 - a) the feedback carries.
    double combPassGain(int i) const { return network.combs[i].feedback / (1.0 - network.combs[i].damping); }
};

TEST(Coefficients, DefaultsAt44100) {
    Derivation d(44100);
    EXPECT_NEAR(d.combPassGain(0), 0.973, 5e-4);
    EXPECT_NEAR(d.combPassGain(5), 0.951, 5e-4);
    // The feedback carries the damping: 0.973 * (1 - 5000/16384) is about 0.676.
    EXPECT_NEAR(d.network.combs[0].feedback, 0.676, 5e-4);
    EXPECT_NEAR(d.network.combs[5].feedback, 0.660, 5e-4);
    // Delay over time factor rises from 1237/0.822, about 1505, to 2063/0.753, about 2740, so each
    // later comb has to lose more per pass.
    for (int i = 1; i < CombCount; ++i) EXPECT_LT(d.network.combs[i].feedback, d.network.combs[i - 1].feedback);
    for (const CombLine& c : d.network.combs) {
        EXPECT_FLOAT_EQ(c.damping, float(5000.0 / 16384.0));
        EXPECT_EQ(c.state, 0.0f);
    }
    EXPECT_NEAR(d.network.allpasses[0].allpassGain, 0.992, 5e-4);
    EXPECT_NEAR(d.network.allpasses[4].allpassGain, 0.999, 5e-4);
    // Slider 8192 is half of the 60 dB range, so -30 dB, a factor of 0.0316.
    EXPECT_NEAR(d.network.wetGain, 0.0316, 5e-5);
    EXPECT_NEAR(d.network.outputGain, 0.812, 5e-4);
}

TEST(Coefficients, LowerRateGivesLowerPassGains) {
    Derivation d(22050);
    // Delays are counted in frames, so half the rate doubles them in seconds and squares the gain
    // per pass: 0.9725 squared is about 0.946.
    EXPECT_NEAR(d.combPassGain(0), 0.946, 5e-4);
}

TEST(Coefficients, TimeExtremes) {
    Derivation d(44100);
    d.parameters.assign(Parameter::Time, 0);
    d.parameters.assign(Parameter::Lowpass, 0);
    // The time bit alone also brings in the new lowpass, because both sliders feed the same filter
    // group.
    d.mark(DirtyTime);
    d.derive(44100);
    for (const CombLine& c : d.network.combs) EXPECT_LT(c.feedback, 1e-10f);
    // Slider 0 is 0.01 s, or 7 ms after the 0.7 time factor. The first allpass's 307 frames last
    // about as long, so one pass loses nearly the whole 60 dB; 37 frames lose only about 7 dB and
    // keep 0.437.
    const double shortGains[AllpassCount] = {0.001, 0.114, 0.204, 0.305, 0.437};
    for (int j = 0; j < AllpassCount; ++j) EXPECT_NEAR(d.network.allpasses[j].allpassGain, shortGains[j], 5e-4) << j;

    d.parameters.assign(Parameter::Time, 16384);
    d.mark(DirtyTime);
    d.derive(44100);
    EXPECT_NEAR(d.network.combs[0].feedback, 0.989, 5e-4);  // no damping: feedback is the pass gain
    EXPECT_NEAR(d.network.combs[5].feedback, 0.979, 5e-4);
    for (const AllpassLine& a : d.network.allpasses) EXPECT_GT(a.allpassGain, 0.996f);
}

TEST(Coefficients, ExactEndsOfTheSliders) {
    struct Case {
        std::int32_t amount, gain, lowpass;
        float wet, out, damping;
        bool feedbackZero;
    };
    // Amount 0 is -60 dB, so the wet gain bottoms out at 0.001, while gain 0 is true silence. Full
    // lowpass makes the damping 1, and the factor (1 - damping) then takes the feedback to exactly
    // zero.
    for (Case c : {Case{16384, 16384, 16384, 1.0f, 1.0f, 1.0f, true}, Case{0, 0, 0, 0.001f, 0.0f, 0.0f, false},
                   Case{8192, 8192, 8192, 0.031622777f, 0.5f, 0.5f, false}}) {
        SCOPED_TRACE(c.amount);
        Derivation d(44100);
        d.parameters.assign(Parameter::Amount, c.amount);
        d.parameters.assign(Parameter::Gain, c.gain);
        d.parameters.assign(Parameter::Lowpass, c.lowpass);
        d.parameters.markAll();
        d.derive(44100);
        EXPECT_FLOAT_EQ(d.network.wetGain, c.wet);
        // Gain and damping are compared exactly because a slider divided by 16384, a power of two,
        // fits a float without rounding; the decibel conversion above has no such guarantee.
        EXPECT_EQ(d.network.outputGain, c.out);
        EXPECT_EQ(d.network.combs[3].damping, c.damping);
        EXPECT_EQ(d.network.combs[3].feedback == 0.0f, c.feedbackZero);
    }
}

// Each bit recomputes its own group and nothing else; an empty set keeps the
// comb states running.
TEST(Coefficients, EachBitRecomputesOnlyItsGroup) {
    struct Case {
        std::uint32_t bits;
        bool wet, out, filters;
    };
    // The last row marks only bits outside the four groups: they must be taken from the set yet
    // recompute nothing.
    for (Case c : {Case{0, false, false, false}, Case{DirtyAmount, true, false, false},
                   Case{DirtyGain, false, true, false}, Case{DirtyTime, false, false, true},
                   Case{DirtyLowpass, false, false, true}, Case{0xFFFFFFF0u, false, false, false}}) {
        SCOPED_TRACE(c.bits);
        Derivation d(44100);
        for (CombLine& l : d.network.combs) l.state = 7.0f;  // as if blocks had run
        // Amount, gain and time all differ from the defaults in every row, so a group recomputed
        // without its bit shows up as a changed coefficient. Using set here would mark the bits
        // itself and spoil the rows.
        d.parameters.assign(Parameter::Amount, 100);
        d.parameters.assign(Parameter::Gain, 100);
        d.parameters.assign(Parameter::Time, 100);
        float wetBefore = d.network.wetGain, outBefore = d.network.outputGain, fbBefore = d.network.combs[0].feedback;
        float apBefore = d.network.allpasses[0].allpassGain;
        d.mark(c.bits);
        d.derive(44100);
        EXPECT_EQ(d.parameters.pendingChanges(), 0u);
        EXPECT_EQ(d.network.wetGain != wetBefore, c.wet);
        EXPECT_EQ(d.network.outputGain != outBefore, c.out);
        EXPECT_EQ(d.network.combs[0].feedback != fbBefore, c.filters);
        EXPECT_EQ(d.network.allpasses[0].allpassGain != apBefore, c.filters);
        // New filters clear the comb states unless the caller asks to keep them; the marker 7
        // survives when no filter bit was taken.
        EXPECT_EQ(d.network.combs[5].state, c.filters ? 0.0f : 7.0f);
    }
}

// Kept memories: new filters, the states running on untouched.
TEST(Coefficients, KeptCombMemoriesSurviveNewFilters) {
    for (std::uint32_t bits : {DirtyTime, DirtyLowpass, DirtyAll}) {
        SCOPED_TRACE(bits);
        Derivation d(44100);
        for (CombLine& l : d.network.combs) l.state = 7.0f;
        const float before = d.network.combs[0].feedback;
        // Damping goes from 0.305 to 0.549, which pulls comb 0's feedback from 0.676 to about
        // 0.438, so the filters visibly change under every bit tried.
        d.parameters.assign(Parameter::Lowpass, 9000);
        d.mark(bits);
        d.derive(44100, true);
        EXPECT_NE(d.network.combs[0].feedback, before);
        for (const CombLine& l : d.network.combs) EXPECT_EQ(l.state, 7.0f);
    }
}

TEST(Coefficients, SampleRateIsSeenOnlyWithTheFilters) {
    Derivation d(44100);
    float at44 = d.network.combs[0].feedback;
    // A new rate marks nothing by itself: with only the gain bit the filters stay as derived for
    // 44100, and a filter bit is needed before 22050 takes effect, even with the lowpass value
    // unchanged.
    d.mark(DirtyGain);
    d.derive(22050);
    EXPECT_EQ(d.network.combs[0].feedback, at44);
    d.mark(DirtyLowpass);
    d.derive(22050);
    EXPECT_LT(d.network.combs[0].feedback, at44);
}

// Values only a hand-edited settings file can bring: time and lowpass act
// at the nearest slider end, a rate below 1 acts as 1, amount and gain keep
// their formulas but stay finite.
TEST(Coefficients, OutOfRangeValuesStayFiniteAndStable) {
    struct Case {
        std::int32_t amount, time, lowpass, gain, rate;
        // In-range values that must give exactly the same filters as the out-of-range ones above.
        std::int32_t sameTime, sameLowpass, sameRate;
    };
    // An amount of INT_MAX reads as about 7.9 million dB, far beyond what a float gain can hold,
    // so the finiteness check has something to catch.
    for (Case c :
         {Case{INT_MAX, INT_MIN, INT_MIN, INT_MAX, 0, 0, 0, 1},
          Case{INT_MIN, INT_MAX, INT_MAX, INT_MIN, INT_MIN, 16384, 16384, 1},
          Case{-1, -7, 16385, -1, -44100, 0, 16384, 1}, Case{20000, 99999, -1, 40000, INT_MAX, 16384, 0, INT_MAX}}) {
        SCOPED_TRACE(c.time);
        Derivation d(44100);
        d.parameters.assign(Parameter::Amount, c.amount);
        d.parameters.assign(Parameter::Gain, c.gain);
        d.parameters.assign(Parameter::Time, c.sameTime);
        d.parameters.assign(Parameter::Lowpass, c.sameLowpass);
        d.parameters.markAll();
        d.derive(c.sameRate);
        CombLine expected[CombCount];
        // Copied now because the second derivation overwrites the same network.
        std::copy(std::begin(d.network.combs), std::end(d.network.combs), expected);
        float expectedAllpass = d.network.allpasses[4].allpassGain;

        d.parameters.assign(Parameter::Time, c.time);
        d.parameters.assign(Parameter::Lowpass, c.lowpass);
        d.parameters.markAll();
        d.derive(c.rate);
        // Zero is allowed, since a hugely negative amount can underflow to it. The output gain
        // below gets no sign check, as its linear formula goes negative with the slider.
        EXPECT_TRUE(std::isfinite(d.network.wetGain) && d.network.wetGain >= 0.0f);
        EXPECT_TRUE(std::isfinite(d.network.outputGain));
        EXPECT_EQ(d.parameters.get(Parameter::Time), c.time);  // the stored value stays
        for (int i = 0; i < CombCount; ++i) {
            EXPECT_EQ(d.network.combs[i].feedback, expected[i].feedback);
            EXPECT_EQ(d.network.combs[i].damping, expected[i].damping);
            // A feedback of 1 would never decay. The last row comes closest: no damping, the
            // longest time and the highest rate leave comb 0 only about 2e-7 below 1.
            EXPECT_LT(d.network.combs[i].feedback, 1.0f);
        }
        EXPECT_EQ(d.network.allpasses[4].allpassGain, expectedAllpass);
    }
}

}  // namespace
