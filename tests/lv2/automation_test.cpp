// Controls moved continuously, as a DAW automates them: the LV2 plug-in
// loaded as a host loads it, each control ramped over four seconds of pink
// noise, wet only, in runs of one length. A click at every run would put
// energy on the multiples of the run rate; the share of the energy above
// 3 kHz that lies there must stay near the share with the control held
// still. (A spectral measure, not a timing.)
#include "loaded_plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace {

constexpr double Rate = 48000.0;                // frames per second
constexpr std::int64_t Settle = 48000;          // frames before the ramp, not measured
constexpr std::int64_t RampFrames = 4 * 48000;  // frames
constexpr std::int64_t Frames = Settle + RampFrames;

// Pink noise (white noise through a sum of one-pole filters), the same on
// every run, about -20 dBFS.
std::vector<float> pinkNoise(std::int64_t frames) {
    std::vector<float> out(static_cast<std::size_t>(frames));
    std::uint32_t s = 2463534242u;
    double b[7] = {};
    for (float& v : out) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        const double w = double(std::int32_t(s >> 8) - (1 << 23)) / double(1 << 23);
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        v = float(0.1 * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362));
        b[6] = w * 0.115926;
    }
    return out;
}

// In-place radix-2 transform; a.size() a power of two.
void transform(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / double(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k, w *= step) {
                const std::complex<double> t = a[i + k + len / 2] * w;
                a[i + k + len / 2] = a[i + k] - t;
                a[i + k] += t;
            }
        }
    }
}

// The share of the energy above 3 kHz on the multiples of the run rate:
// power spectra of Hann-windowed, half-overlapping stretches of 64 runs (at
// most 65536 frames) after the settling time, summed, so that each run-rate
// multiple falls on a bin.
double runRateShare(const std::vector<float>& x, std::uint32_t run) {
    const std::size_t n = std::min<std::size_t>(64 * std::size_t(run), 65536);
    std::vector<double> power(n / 2, 0.0);
    for (std::size_t at = std::size_t(Settle); at + n <= x.size(); at += n / 2) {
        std::vector<std::complex<double>> a(n);
        for (std::size_t i = 0; i < n; ++i)
            a[i] = double(x[at + i]) * (0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n)));
        transform(a);
        for (std::size_t k = 0; k < n / 2; ++k) power[k] += std::norm(a[k]);
    }
    const std::size_t spacing = n / run, first = std::size_t(3000.0 * double(n) / Rate);
    double on = 0.0, all = 0.0;
    for (std::size_t k = first; k < n / 2; ++k) {
        all += power[k];
        if (k % spacing == 0) on += power[k];
    }
    return on / all;
}

struct Ramp {
    Control control;
    float from, to;  // in the port's unit
    const char* name;
};

// The mono plug-in, wet only, the control at `from` before the ramp and
// moving to `to` over the ramp, set before every run of `run` frames.
std::vector<float> render(const Ramp& r, std::uint32_t run) {
    float controls[ControlCount] = {-30.0f, 8.46875f, 30.517578125f, 81.158447265625f, 2.0f, 0.0f};
    std::vector<float> planes = pinkNoise(Frames);
    LoadedPlugin plugin(Kind{Format::Lv2, 1, "LV2 mono"}, nullptr, Rate);
    for (int k = 0; k < ControlCount; ++k) plugin.connectControl(k, &controls[k]);
    plugin.activate();
    for (std::int64_t at = 0; at < Frames; at += run) {
        const double t = at < Settle ? 0.0 : double(at - Settle) / double(RampFrames);
        controls[r.control] = float(r.from + (r.to - r.from) * t);
        plugin.connectAudio(0, planes.data() + at, planes.data() + at);
        plugin.run(std::uint32_t(std::min<std::int64_t>(run, Frames - at)));
    }
    return planes;
}

// Measured here: with the combs' memories emptied at every step, lowpass
// and time ramps in 64-frame runs gave 2.6 and 1.8 times the still share;
// with them kept every ramp stays within 1.11 times (the amount ramp's own
// change of level accounts for that: updated at every frame, it gives the
// same share). At 1024 frames the measure is weaker: emptied memories gave
// at most 1.07 times.
TEST(Automation, RampsPutNoEnergyOnTheRunRate) {
    constexpr double Bound = 1.2;  // ramp share / still share
    const Ramp ramps[] = {{Amount, -50.0f, -10.0f, "amount"},
                          {Time, 1.0f, 10.0f, "time"},
                          {Lowpass, 10.0f, 90.0f, "lowpass"},
                          {Gain, 10.0f, 90.0f, "gain"}};
    for (std::uint32_t run : {64u, 1024u}) {
        for (const Ramp& r : ramps) {
            SCOPED_TRACE(testing::Message() << r.name << " in runs of " << run);
            const float middle = (r.from + r.to) / 2.0f;
            const double moving = runRateShare(render(r, run), run);
            const double still = runRateShare(render(Ramp{r.control, middle, middle, r.name}, run), run);
            EXPECT_LT(moving, Bound * still) << "moving " << moving * 100 << " %, still " << still * 100 << " %";
        }
    }
}

}  // namespace
