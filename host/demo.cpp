#include "host/demo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

constexpr double Pi = std::numbers::pi;

struct Noise {
    std::uint32_t state = 22222;
    double next() {  // uniform in [-1, 1)
        state = state * 1664525u + 1013904223u;
        return double(std::int32_t(state)) / 2147483648.0;
    }
};

// A kick: a sine gliding down from 150 Hz to 50 Hz under a fast decay.
void kick(std::vector<double>& l, std::vector<double>& r, double at, double level) {
    std::size_t start = std::size_t(at * DemoRate);
    double phase = 0;
    for (std::size_t i = 0; i < std::size_t(0.4 * DemoRate) && start + i < l.size(); ++i) {
        double t = double(i) / DemoRate;
        phase += 2 * Pi * (50.0 + 100.0 * std::exp(-30.0 * t)) / DemoRate;
        double v = level * std::exp(-9.0 * t) * std::sin(phase);
        l[start + i] += v;
        r[start + i] += v;
    }
}

// A snare: a short tone under a burst of brightened noise, wider on the left.
void snare(std::vector<double>& l, std::vector<double>& r, double at, double level, Noise& noise) {
    std::size_t start = std::size_t(at * DemoRate);
    double previous = 0;
    for (std::size_t i = 0; i < std::size_t(0.3 * DemoRate) && start + i < l.size(); ++i) {
        double t = double(i) / DemoRate;
        double n = noise.next();
        double bright = n - 0.6 * previous;  // tilts the noise up
        previous = n;
        double v =
            level * (0.7 * std::exp(-22.0 * t) * bright + 0.4 * std::exp(-40.0 * t) * std::sin(2 * Pi * 190.0 * t));
        l[start + i] += 1.0 * v;
        r[start + i] += 0.8 * v;
    }
}

// A C major chord with soft attack and a long fade, its notes spread across
// the stereo field.
void chord(std::vector<double>& l, std::vector<double>& r, double at, double level) {
    const double notes[] = {130.81, 261.63, 329.63, 392.00, 523.25};
    const double pan[] = {0.5, 0.3, 0.7, 0.4, 0.6};  // share on the right
    std::size_t start = std::size_t(at * DemoRate);
    for (std::size_t i = 0; start + i < l.size(); ++i) {
        double t = double(i) / DemoRate;
        double envelope = (1.0 - std::exp(-60.0 * t)) * std::exp(-2.2 * t);
        for (int k = 0; k < 5; ++k) {
            double f = notes[k];
            double v = level / 5 * envelope * (std::sin(2 * Pi * f * t) + 0.3 * std::sin(4 * Pi * f * t));
            l[start + i] += (1.0 - pan[k]) * 2 * v;
            r[start + i] += pan[k] * 2 * v;
        }
    }
}

}  // namespace

std::vector<std::int16_t> demoSignal() {
    const std::size_t frames = std::size_t(3.5 * DemoRate);
    std::vector<double> l(frames, 0.0), r(frames, 0.0);
    Noise noise;
    kick(l, r, 0.00, 0.55);
    snare(l, r, 0.40, 0.40, noise);
    kick(l, r, 0.80, 0.55);
    kick(l, r, 1.00, 0.40);
    snare(l, r, 1.20, 0.45, noise);
    chord(l, r, 1.60, 0.50);

    std::vector<std::int16_t> s(frames * DemoChannels);
    for (std::size_t i = 0; i < frames; ++i) {
        s[2 * i] = std::int16_t(std::lround(std::clamp(l[i] * 32767.0, -32768.0, 32767.0)));
        s[2 * i + 1] = std::int16_t(std::lround(std::clamp(r[i] * 32767.0, -32768.0, 32767.0)));
    }
    return s;
}
