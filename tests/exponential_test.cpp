/*
 * Holds exponential and powerOfTen to std::exp and std::pow, first as doubles, then after rounding
 * to single. The double sweeps measure the distance with ulps, while special inputs are compared
 * exactly. The coefficient sweeps allow no difference, because an error of one unit in a double
 * near the midpoint between two singles can round to the other single.
 */
#include "reverb/exponential.h"
#include "reverb/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Distance in units in the last place between two finite doubles of one sign.
std::int64_t ulps(double a, double b) {
    std::int64_t ia, ib;
    // Finite doubles of one sign are ordered like their bit patterns read as integers, so
    // neighbours differ by 1 even across a power of two.
    std::memcpy(&ia, &a, sizeof a);
    std::memcpy(&ib, &b, sizeof b);
    return ia > ib ? ia - ib : ib - ia;
}

TEST(Exponential, WithinOneUlpOfTheCLibraryAcrossItsRange) {
    std::uint64_t seed = 88172645463325252ull;
    for (int n = 0; n < 200000; ++n) {
        // The xorshift state must start non-zero, since zero would map to itself.
        seed ^= seed << 13, seed ^= seed >> 7, seed ^= seed << 17;
        // The top 53 bits scaled by 2^-53 lie in [0, 1), so x runs from -745 up to just below 709.
        double x = -745.0 + 1454.0 * double(seed >> 11) * 0x1p-53;
        double mine = exponential(x), theirs = std::exp(x);
        if (theirs < std::numeric_limits<double>::min() || std::isinf(theirs)) {
            EXPECT_NEAR(mine, theirs, 1e-320) << x;  // subnormal results lose bits on either side
            continue;
        }
        ASSERT_LE(ulps(mine, theirs), 1) << std::hexfloat << x;
    }
    struct Case {
        double x, e;
    };
    for (Case c : {Case{0.0, 1.0},
                   {-0.0, 1.0},
                   {1e-300, 1.0},
                   {710.0, std::numeric_limits<double>::infinity()},
                   {-746.0, 0.0},
                   {-std::numeric_limits<double>::infinity(), 0.0}}) {
        EXPECT_EQ(exponential(c.x), c.e) << c.x;
    }
    // NaN compares unequal even to itself, so it cannot join the table above.
    EXPECT_TRUE(std::isnan(exponential(std::nan(""))));
}

TEST(Exponential, PowerOfTenWithinOneUlp) {
    for (double y = -320.0; y <= 308.0; y += 0.0137) {
        double mine = powerOfTen(y), theirs = std::pow(10.0, y);
        ASSERT_LE(ulps(mine, theirs), 1) << std::hexfloat << y;
    }
    EXPECT_EQ(powerOfTen(0.0), 1.0);
    EXPECT_EQ(powerOfTen(400.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(powerOfTen(-400.0), 0.0);
}

// Where the engine uses them, rounded to single precision, the results are
// those of the C library: every time position at the common rates, every
// amount far beyond the slider.
TEST(Exponential, CoefficientsRoundAsWithTheCLibrary) {
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f}) {
        for (int time = 0; time <= 16384; ++time) {
            float reverbTime = float(double(0.01f) + double(0.00125f) * time);
            for (int i = 0; i < CombCount + AllpassCount; ++i) {
                float delay = i < CombCount ? combDelays[i] : allpassDelays[i - CombCount];
                float factor = i < CombCount ? combTimeFactors[i] : allpassTimeFactors[i - CombCount];
                double x = ((double(delay) / double(rate)) * -6.9078) / (double(factor) * double(reverbTime));
                ASSERT_EQ(float(exponential(x)), float(std::exp(x))) << rate << " " << time << " " << i;
            }
        }
    }
    for (int amount = -16384; amount <= 65536; ++amount) {
        // Amount 0 gives y = -3 and a factor of 0.001, 16384 gives 0 and 1, and 65536 gives 9 and
        // 1e9.
        double y = ((amount * (1.0 / 16384.0)) * 60.0 - 60.0) * 0.05;
        ASSERT_EQ(float(powerOfTen(y)), float(std::pow(10.0, y))) << amount;
    }
}

}  // namespace
