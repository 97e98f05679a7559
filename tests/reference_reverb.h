// A second, deliberately literal implementation of the reverb: one frame at a
// time, every index checked, written straight from the algorithm's
// description without sharing code with the engine. Tests and benchmarks
// hold the engine to it sample for sample.
//
// Like the engine, it computes with subnormal results flushed to zero and
// subnormal operands read as zero, rounding to nearest; the caller's mode is
// restored afterwards.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

// MXCSR with flush-to-zero, denormals-are-zero, exceptions masked, round
// to nearest, for the lifetime of the object.
class FlushedArithmetic {
public:
#if defined(__SSE2__)
    FlushedArithmetic() : saved_(_mm_getcsr()) { _mm_setcsr(0x9FC0u); }
    ~FlushedArithmetic() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#endif
};

class ReferenceReverb {
public:
    std::int32_t amount = 8192, time = 6767, lowpass = 5000, gain = 13297, quality = 2;
    std::int32_t sampleRate = 44100, channels = 2, blockFrames = 576;
    double dry = 1.0;  // level of the dry sample in the output

    // Lays the network out afresh and derives everything, as prepare does.
    void prepare() {
        FlushedArithmetic mode;
        static const int delays[11] = {1237, 1381, 1607, 1777, 1949, 2063, 307, 97, 71, 53, 37};
        int position = 0;
        for (int k = 0; k < 11; ++k) {
            offset_[k] = position;
            length_[k] = delays[k];
            cursor_[k] = position;
            position += delays[k];
        }
        memory_.assign(std::size_t(position), 0.0f);
        wet_.assign(std::size_t(channels) * std::size_t(blockFrames), 0.0f);
        derive(0xFFFFFFFFu);
    }

    // Recomputes the groups that `bits` names (1 amount, 2 time, 4 lowpass, 8 gain).
    void derive(std::uint32_t bits) {
        FlushedArithmetic mode;
        if (bits & 6u) {
            double a = std::clamp(lowpass, 0, 16384) * (1.0 / 16384.0);
            double b = 1.0 - a;
            float reverbTime = float(double(0.01f) + double(0.00125f) * double(std::clamp(time, 0, 16384)));
            float rate = float(std::max(sampleRate, 1));
            static const float combFactors[6] = {0.822f, 0.802f, 0.773f, 0.753f, 0.753f, 0.753f};
            for (int i = 0; i < 6; ++i) {
                double x = ((double(float(length_[i])) / rate) * -6.9078) / (double(combFactors[i]) * reverbTime);
                double g = std::exp(x);
                feedback_[i] = float(g * b);
                damping_[i] = float(a);
                state_[i] = 0.0f;
            }
            for (int j = 0; j < 5; ++j) {
                double x = ((double(float(length_[6 + j])) / rate) * -6.9078) / (double(0.7f) * reverbTime);
                allpassGain_[j] = float(std::exp(x));
            }
        }
        if (bits & 1u) {
            double y = ((amount * (1.0 / 16384.0)) * 60.0 - 60.0) * 0.05;
            wetGain_ = float(std::min(std::pow(10.0, y), double(FLT_MAX)));
        }
        if (bits & 8u) outputGain_ = float(gain * (1.0 / 16384.0));
    }

    // One block of `frames` frames (at most the prepared wet room) in place.
    void process(std::int16_t* s, int frames) {
        FlushedArithmetic mode;
        int q = std::clamp(quality, 0, 2);
        static const int combs[3] = {2, 4, 6}, allpasses[3] = {1, 2, 5};
        std::fill(wet_.begin(), wet_.begin() + frames, 0.0f);
        bool mono = channels == 1;
        for (int c = 0; c < combs[q]; ++c) {
            double state = state_[c];
            for (int i = 0; i < frames; ++i) {
                double x = mono ? s[i] : double((s[2 * i] + s[2 * i + 1]) >> 1);
                float& cell = memory_.at(std::size_t(cursor_[c]));
                float d = cell;
                state = state * damping_[c] + d;
                wet_.at(std::size_t(i)) = float(double(wet_[std::size_t(i)]) + d);
                cell = float(x + double(feedback_[c]) * double(float(state)));
                advance(c);
            }
            state_[c] = float(state);
        }
        for (int a = 0; a < allpasses[q]; ++a) {
            for (int i = 0; i < frames; ++i) {
                float& cell = memory_.at(std::size_t(cursor_[6 + a]));
                double d = cell;
                double v = wet_[std::size_t(i)] + double(allpassGain_[a]) * d;
                cell = float(v);
                wet_[std::size_t(i)] = float(d - double(allpassGain_[a]) * v);
                advance(6 + a);
            }
        }
        unrounded_.clear();
        for (int i = 0; i < frames; ++i) {
            double w = wet_[std::size_t(i)];
            if (mono) {
                double y = (s[i] * dry + w * wetGain_) * outputGain_;
                unrounded_.push_back(y);
                s[i] = limit(std::nearbyint(double(float(y))));
            } else {
                double t = w * wetGain_;
                double left = (s[2 * i] * dry + t) * outputGain_, right = (s[2 * i + 1] * dry + t) * outputGain_;
                unrounded_.push_back(left);
                unrounded_.push_back(right);
                s[2 * i] = limit(std::nearbyint(left));
                s[2 * i + 1] = limit(std::nearbyint(right));
            }
        }
    }

    // The last block's results before any rounding, in the block's order.
    const std::vector<double>& unrounded() const { return unrounded_; }
    float feedback(int i) const { return feedback_[i]; }
    float damping(int i) const { return damping_[i]; }
    float allpassGain(int j) const { return allpassGain_[j]; }
    float wetGain() const { return wetGain_; }
    float outputGain() const { return outputGain_; }
    // Network state, for comparison cell by cell: line k is comb k for
    // k < 6, else allpass k - 6; cursors are indices into memory().
    const std::vector<float>& memory() const { return memory_; }
    int cursor(int k) const { return cursor_[k]; }
    float state(int i) const { return state_[i]; }

private:
    void advance(int k) { cursor_[k] = cursor_[k] + 1 == offset_[k] + length_[k] ? offset_[k] : cursor_[k] + 1; }
    static std::int16_t limit(double v) { return std::int16_t(v > 32767.0 ? 32767.0 : v < -32768.0 ? -32768.0 : v); }

    int offset_[11] = {}, length_[11] = {}, cursor_[11] = {};
    float feedback_[6] = {}, damping_[6] = {}, state_[6] = {}, allpassGain_[5] = {};
    float wetGain_ = 0, outputGain_ = 0;
    std::vector<float> memory_, wet_;
    std::vector<double> unrounded_;
};
