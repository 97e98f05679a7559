#include "host/analyze.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace {

// Noise under an exponential envelope that falls 60 dB in `rt60` seconds,
// starting `onset` frames after the impulse.
std::vector<double> decayingNoise(double rt60, double rate, double seconds, int onset) {
    std::vector<double> r(std::size_t(onset + seconds * rate), 0.0);
    std::uint32_t noise = 777;
    for (std::size_t i = std::size_t(onset); i < r.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = double(i - std::size_t(onset)) / rate;
        r[i] = double(std::int32_t(noise)) / 2147483648.0 * std::pow(10.0, -3.0 * t / rt60);
    }
    return r;
}

TEST(Decay, MeasuresTheRt60AndEdtOfAnExponentialDecay) {
    struct Case {
        double rt60, rate;
        int onset;
    };
    for (Case c : {Case{0.8, 44100, 0}, {2.5, 22050, 1237}, {6.0, 48000, 5000}}) {
        SCOPED_TRACE(c.rt60);
        DecayAnalysis d = analyzeDecay(decayingNoise(c.rt60, c.rate, 2 * c.rt60, c.onset), c.rate);
        EXPECT_EQ(d.onset, c.onset);
        EXPECT_NEAR(d.rt60, c.rt60, 0.02 * c.rt60);
        EXPECT_NEAR(d.edt, c.rt60, 0.05 * c.rt60);
        EXPECT_LT(d.t30NonLinearity, 10);
        ASSERT_FALSE(d.edcDb.empty());
        EXPECT_EQ(d.edcDb.front(), 0.0);
    }
}

TEST(Decay, FlagsACurvedDecayAndCannotMeasureAShallowOne) {
    // Fast then slow: the T30 fit no longer follows a straight line.
    std::vector<double> fast = decayingNoise(0.3, 44100, 1.0, 0), slow = decayingNoise(4.0, 44100, 1.0, 0);
    for (std::size_t i = 0; i < fast.size(); ++i) fast[i] += 0.03 * slow[i];
    DecayAnalysis curved = analyzeDecay(fast, 44100);
    EXPECT_GT(curved.t30NonLinearity, 10);
    EXPECT_GT(curved.rt60, 0.3);

    // A response too short to fall 35 dB before it ends has no T30.
    DecayAnalysis shallow = analyzeDecay(std::vector<double>(100, 0.5), 44100);
    EXPECT_TRUE(std::isnan(shallow.rt60));
    DecayAnalysis empty = analyzeDecay(std::vector<double>(100, 0.0), 44100);
    EXPECT_TRUE(std::isnan(empty.rt60));
    EXPECT_TRUE(std::isnan(empty.edt));
}

}  // namespace
