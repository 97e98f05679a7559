#include "host/analyze.h"

#include "host/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <regex>
#include <sstream>

namespace {

// An exponential envelope that falls 60 dB in `rt60` seconds, starting
// `onset` frames after the impulse: over noise, or smooth when `noisy` is
// false, whose decay curve is then one straight line in dB.
std::vector<double> exponentialDecay(double rt60, double rate, double seconds, int onset, bool noisy = true) {
    std::vector<double> r(std::size_t(onset + seconds * rate), 0.0);
    std::uint32_t noise = 777;
    for (std::size_t i = std::size_t(onset); i < r.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        double t = double(i - std::size_t(onset)) / rate;
        r[i] = (noisy ? double(std::int32_t(noise)) / 2147483648.0 : 1.0) * std::pow(10.0, -3.0 * t / rt60);
    }
    return r;
}

// A response whose decay curve is two straight lines in dB: down 20 dB in
// the first 0.3 s, then 40 dB more in 3.7 s, so it reaches -60 dB at 4 s;
// each frame carries the energy between the curve's levels at its start
// and at the next frame's. It runs on to -100 dB.
std::vector<double> twoSlopeDecay(double rate) {
    auto level = [](double t) { return t < 0.3 ? -20.0 * t / 0.3 : -20.0 - 40.0 * (t - 0.3) / 3.7; };
    std::vector<double> r(std::size_t(7.7 * rate));
    for (std::size_t i = 0; i < r.size(); ++i)
        r[i] =
            std::sqrt(std::pow(10.0, level(double(i) / rate) / 10) - std::pow(10.0, level(double(i + 1) / rate) / 10));
    return r;
}

TEST(Decay, ReadsOneExponentialTheSameOnEveryRange) {
    struct Case {
        double rt60, rate;
        int onset;
        bool noisy;
        double tolerance;     // fraction of rt60
        double nonLinearity;  // per mille, at most
    };
    for (Case c : {Case{2.0, 44100, 0, false, 0.002, 0.01},
                   {0.8, 44100, 0, true, 0.02, 10},
                   {2.5, 22050, 1237, true, 0.02, 10},
                   {6.0, 48000, 5000, true, 0.02, 10}}) {
        SCOPED_TRACE(testing::Message() << c.rt60 << (c.noisy ? " s, noise" : " s, smooth"));
        DecayAnalysis d = analyzeDecay(exponentialDecay(c.rt60, c.rate, 2 * c.rt60, c.onset, c.noisy), c.rate);
        EXPECT_EQ(d.onset, c.onset);
        ASSERT_FALSE(d.edcDb.empty());
        EXPECT_EQ(d.edcDb.front(), 0.0);
        DecayReport r = decayReport(d);
        EXPECT_NEAR(r.fall60, c.rt60, c.tolerance * c.rt60);
        for (const DecayFit* f : {&r.edt, &r.t20, &r.t30}) {
            EXPECT_NEAR(f->seconds, c.rt60, c.tolerance * c.rt60);
            EXPECT_LT(f->r, 0);
            EXPECT_LE(f->nonLinearity(), c.nonLinearity);
        }
        EXPECT_FALSE(r.curved);
    }
}

TEST(Decay, MeasuresTheSixtyDecibelFallOfACurvedDecayWhereTheLinesMissIt) {
    DecayReport bent = decayReport(analyzeDecay(twoSlopeDecay(44100), 44100));
    EXPECT_NEAR(bent.fall60, 4.0, 0.002);
    EXPECT_NEAR(bent.edt.seconds, 0.9, 0.002);  // the first line alone
    EXPECT_GT(bent.t30.nonLinearity(), CurvedNonLinearity);
    EXPECT_TRUE(bent.curved);

    // Fast then slow under noise: the T30 line no longer follows the curve.
    std::vector<double> fast = exponentialDecay(0.3, 44100, 1.0, 0), slow = exponentialDecay(4.0, 44100, 1.0, 0);
    for (std::size_t i = 0; i < fast.size(); ++i) fast[i] += 0.03 * slow[i];
    DecayReport mixed = decayReport(analyzeDecay(fast, 44100));
    EXPECT_GT(mixed.t30.nonLinearity(), CurvedNonLinearity);
    EXPECT_GT(mixed.t30.seconds, 0.3);
    EXPECT_TRUE(mixed.curved);
}

TEST(Decay, GivesNoTimeForARangeTheReadableCurveDoesNotReach) {
    struct Case {
        const char* name;
        std::vector<double> response;
        bool cut;
        double fall60;  // NaN: not measured
        bool t30;       // measured
    };
    const Case cases[] = {
        // Cut at 1 s of a 2 s decay: the curve itself plunges at its end, but
        // the energy after the cut would have held it near -30 dB.
        {"cut early", exponentialDecay(2.0, 44100, 1.0, 0), true, NAN, false},
        // Cut after 180 dB: the lines may use the curve, the fall still needs all of the response.
        {"cut late", exponentialDecay(1.0, 44100, 3.0, 0), true, NAN, true},
        {"ended", exponentialDecay(1.0, 44100, 3.0, 0), false, 1.0, true},
        {"ends at -20 dB", std::vector<double>(100, 0.5), false, NAN, false},
        {"silent", std::vector<double>(100, 0.0), false, NAN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecayAnalysis d = analyzeDecay(c.response, 44100, c.cut);
        DecayReport r = decayReport(d);
        if (std::isnan(c.fall60)) {
            EXPECT_TRUE(std::isnan(r.fall60)) << r.fall60;
        } else {
            EXPECT_NEAR(r.fall60, c.fall60, 0.05 * c.fall60);
        }
        EXPECT_EQ(std::isfinite(r.t30.seconds), c.t30) << r.t30.seconds;
    }
}

// The plug-in at --time 3 s, as the program reports it: the dry impulse
// taken out, so the curve starts at the first reflection; and cut at 1.5 s,
// the lines read no lower than the cut lets the curve be trusted.
TEST(Decay, TheNetworkAtThreeSecondsGivesItsFigures) {
    struct Case {
        double tail;  // seconds
        bool cut;
        double fall60, edt, t20, t30;  // seconds; NaN: not measured
        double readableDb;             // the lowest level the lines may use
    };
    for (Case c : {Case{60, false, 5.13, 1.58, 10.92, 11.25, -95.3}, {1.5, true, NAN, 1.52, NAN, NAN, -23}}) {
        SCOPED_TRACE(c.tail);
        Parameters p;
        p.time() = readKnob(Knob::Time, "3s").value;
        bool cut = !c.cut;
        const std::vector<double> response =
            impulseResponse(bindModule(), p, 44100, 576, std::int64_t(c.tail * 44100), &cut);
        EXPECT_EQ(cut, c.cut);
        const DecayAnalysis d = analyzeDecay(response, 44100, cut);
        EXPECT_EQ(d.onset, 1237);  // the first reflection
        const DecayReport r = decayReport(d);
        const std::pair<double, double> figures[] = {
            {r.fall60, c.fall60}, {r.edt.seconds, c.edt}, {r.t20.seconds, c.t20}, {r.t30.seconds, c.t30}};
        for (auto [got, pinned] : figures) {
            if (std::isnan(pinned)) {
                EXPECT_TRUE(std::isnan(got)) << got;
            } else {
                EXPECT_NEAR(got, pinned, 0.005);
            }
        }
        EXPECT_NEAR(r.readableDb, c.readableDb, 0.5);
    }
}

// The plug-in at --time 3 s: its decay curve falls 60 dB within a factor of
// two of the nominal time, however far its bent T30 line extrapolates; the
// plot marks that point on the plotted curve, at the -60 dB grid line.
TEST(Decay, TheNetworksSixtyDecibelFallIsMarkedWhereItsPlottedCurveCrosses) {
    Parameters p;
    p.time() = readKnob(Knob::Time, "3s").value;
    const double nominal = timeSeconds(p.time());
    bool cut = true;
    std::vector<double> response = impulseResponse(bindModule(), p, 44100, 576, 60 * 44100, &cut);
    ASSERT_FALSE(cut);
    DecayAnalysis d = analyzeDecay(response, 44100, cut);
    DecayReport r = decayReport(d);
    EXPECT_GT(r.fall60, 0.6 * nominal);
    EXPECT_LT(r.fall60, 2.0 * nominal);

    std::string svg = decayPlotSvg(d, r, "t");
    std::smatch mark, grid;
    ASSERT_TRUE(std::regex_search(svg, mark, std::regex(R"re(<circle cx="([\d.]+)" cy="([\d.]+)")re")));
    ASSERT_TRUE(std::regex_search(svg, grid, std::regex(R"re(y="([\d.]+)">-60</text>)re")));
    double cx = std::stod(mark[1]), cy = std::stod(mark[2]);
    EXPECT_NEAR(cy, std::stod(grid[1]) - 4, 0.2);  // labels sit 4 px below their line
    // The first plotted point on or below the -60 dB line. The curve's
    // thousands of points are read by hand: a regular expression over them
    // recurses once a character.
    const std::size_t line = svg.find("<polyline");
    ASSERT_NE(line, std::string::npos);
    const std::size_t from = svg.find("points=\"", line);
    ASSERT_NE(from, std::string::npos);
    std::istringstream points(svg.substr(from + 8, svg.find('"', from + 8) - from - 8));
    double crossing = NAN, x = 0, y = 0;
    for (char comma = 0; points >> x >> comma >> y;)
        if (y >= cy) {
            crossing = x;
            break;
        }
    EXPECT_NEAR(crossing, cx, 2.0);
}

}  // namespace
