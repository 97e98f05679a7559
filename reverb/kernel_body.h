// The body of the block kernel, included once per instruction set by a
// translation unit that names the namespace (QX_KERNEL) and is compiled with
// that set's flags. Nothing here is shared between those units: everything
// is local to the namespace, so no inline function can be taken from the
// wrong instruction set at link time.
//
// The arithmetic is the engine's, operation for operation; only the order in
// which independent operations are issued differs from one comb (or
// allpass) sweeping the block after another:
// - the combs run side by side in steps that end at a comb's wrap, so their
//   state recurrences overlap, and the rest of the comb work runs between
//   them; each comb's state stays in double through the piece and is rounded
//   once at its end;
// - the wet sum adds the combs' outputs in comb order, as single-precision
//   additions (a double sum of two singles rounded to single is exactly the
//   single sum, since double carries more than twice the bits);
// - everything that does not feed a recurrence is done four frames at a
//   time. An allpass line is at least 37 cells long and a comb line at least
//   1237, so four consecutive frames never read a cell another of them
//   writes.
#include "reverb/kernel.h"
#include "reverb/network.h"

#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Vectors pass between functions local to this file only.
#pragma GCC diagnostic ignored "-Wpsabi"

#ifndef QX_KERNEL
#error "QX_KERNEL names the namespace of this instruction set's kernel"
#endif

namespace QX_KERNEL {
namespace {

typedef float f4 __attribute__((vector_size(16)));
typedef double d4 __attribute__((vector_size(32)));
typedef std::int32_t i4 __attribute__((vector_size(16)));
typedef std::int32_t i8 __attribute__((vector_size(32)));
typedef std::int16_t s4 __attribute__((vector_size(8)));
typedef std::int16_t s8 __attribute__((vector_size(16)));

// Frames per comb step: the states of one step fit in the first-level cache
// beside the lines' cells, and a step stays far below the shortest comb.
constexpr int StepFrames = 128;

template <class V, class T>
inline V load(const T* p) {
    V v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
template <class V, class T>
inline void store(T* p, V v) {
    __builtin_memcpy(p, &v, sizeof v);
}
inline d4 splat(double v) { return d4{v, v, v, v}; }

// Conversions between four singles and four doubles, from four integers
// (exact), and to the nearest integer (ties to even: the mode the engine
// runs in), in one instruction where the set has it. Spelled out because
// compilers split the generic conversions into halves.
#if defined(__AVX__)
inline d4 widen(f4 v) { return (d4)_mm256_cvtps_pd((__m128)v); }
inline f4 single(d4 v) { return (f4)_mm256_cvtpd_ps((__m256d)v); }
inline i4 nearest(d4 v) { return (i4)_mm256_cvtpd_epi32((__m256d)v); }
inline d4 widen(i4 v) { return (d4)_mm256_cvtepi32_pd((__m128i)v); }
inline d4 lesser(d4 a, d4 b) { return (d4)_mm256_min_pd((__m256d)a, (__m256d)b); }
inline d4 greater(d4 a, d4 b) { return (d4)_mm256_max_pd((__m256d)a, (__m256d)b); }
#elif defined(__SSE2__)
typedef double d2 __attribute__((vector_size(16)));
inline d2 low(d4 v) { return __builtin_shufflevector(v, v, 0, 1); }
inline d2 high(d4 v) { return __builtin_shufflevector(v, v, 2, 3); }
inline d4 join(d2 a, d2 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }
inline d4 widen(f4 v) { return join((d2)_mm_cvtps_pd((__m128)v), (d2)_mm_cvtps_pd(_mm_movehl_ps((__m128)v, (__m128)v))); }
inline f4 single(d4 v) { return (f4)_mm_movelh_ps(_mm_cvtpd_ps((__m128d)low(v)), _mm_cvtpd_ps((__m128d)high(v))); }
inline d4 widen(i4 v) {
    return join((d2)_mm_cvtepi32_pd((__m128i)v), (d2)_mm_cvtepi32_pd(_mm_unpackhi_epi64((__m128i)v, (__m128i)v)));
}
inline i4 nearest(d4 v) {
    return (i4)_mm_unpacklo_epi64(_mm_cvtpd_epi32((__m128d)low(v)), _mm_cvtpd_epi32((__m128d)high(v)));
}
inline d4 lesser(d4 a, d4 b) {
    return join((d2)_mm_min_pd((__m128d)low(a), (__m128d)low(b)), (d2)_mm_min_pd((__m128d)high(a), (__m128d)high(b)));
}
inline d4 greater(d4 a, d4 b) {
    return join((d2)_mm_max_pd((__m128d)low(a), (__m128d)low(b)), (d2)_mm_max_pd((__m128d)high(a), (__m128d)high(b)));
}
#else
inline d4 widen(f4 v) { return __builtin_convertvector(v, d4); }
inline f4 single(d4 v) { return __builtin_convertvector(v, f4); }
inline d4 widen(i4 v) { return __builtin_convertvector(v, d4); }
inline i4 nearest(d4 v) {
    return i4{std::int32_t(__builtin_nearbyint(v[0])), std::int32_t(__builtin_nearbyint(v[1])),
              std::int32_t(__builtin_nearbyint(v[2])), std::int32_t(__builtin_nearbyint(v[3]))};
}
inline d4 lesser(d4 a, d4 b) { return a < b ? a : b; }
inline d4 greater(d4 a, d4 b) { return a > b ? a : b; }
#endif
inline std::int16_t nearest(double v) {
#if defined(__SSE2__)
    return std::int16_t(_mm_cvtsd_si32(_mm_set_sd(v)));
#else
    return std::int16_t(__builtin_nearbyint(v));
#endif
}

// Limits to 16 bits before rounding; a NaN takes the upper limit (the
// minimum instruction returns its second operand when either is NaN).
// Limiting first gives the same integer, since the limits are integers.
inline d4 limit16(d4 v) { return greater(lesser(v, splat(32767.0)), splat(-32768.0)); }
inline double limit16(double v) {
    v = v < 32767.0 ? v : 32767.0;
    return v > -32768.0 ? v : -32768.0;
}

// Each cell receives the input plus feedback times the state rounded to single.
void feedCells(float* cell, const double* x, const double* states, double feedback, int n) {
    const d4 fb = splat(feedback);
    int k = 0;
    for (; k + 4 <= n; k += 4) store(cell + k, single(load<d4>(x + k) + fb * widen(single(load<d4>(states + k)))));
    for (; k < n; ++k) cell[k] = float(x[k] + feedback * double(float(states[k])));
}

// One step of the comb pass, with no line wrapping inside it, four frames
// at a time. Each group forms its comb inputs, adds the delayed cells into
// the wet value and runs the state chains (one multiply and one add per
// comb and frame, the only part that cannot overlap frames); the cells of
// the group before are fed in the same round, so that the vector work fills
// the chains' latency instead of following it. The widened cells in `work`
// are replaced by the states they produce.
template <int Combs, bool Mono>
[[gnu::always_inline]] inline void combStep(const std::int16_t* samples, float* const* cellAt, float* wet,
                                            const double* damping, const double* feedback, double* state, double* x,
                                            double (*work)[StepFrames], int n) {
    float* cell[Combs];
    double m[Combs], fb[Combs], st[Combs];  // unrolled below, so each stays in a register
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) {
        cell[c] = cellAt[c];
        m[c] = damping[c];
        fb[c] = feedback[c];
        st[c] = state[c];
    }
    const int groups = n & ~3;
    int fed = 0;
    for (int k = 0; k < groups; k += 4) {
        // Comb input: the sample, or the two-channel mean rounded toward
        // minus infinity, formed in integers.
        if constexpr (Mono) {
            store(x + k, widen(__builtin_convertvector(load<s4>(samples + k), i4)));
        } else {
            i4 frame = load<i4>(samples + 2 * k);  // left in the low half, right in the high half
            i4 left = (frame << 16) >> 16, right = frame >> 16;
            store(x + k, widen((left + right) >> 1));
        }
        f4 w = f4{0.0f, 0.0f, 0.0f, 0.0f};  // the cleared wet value
#pragma GCC unroll 8
        for (int c = 0; c < Combs; ++c) {
            f4 d = load<f4>(cell[c] + k);
            w += d;  // in comb order
            store(work[c] + k, widen(d));
        }
        store(wet + k, w);
#pragma GCC unroll 4
        for (int j = k; j < k + 4; ++j) {
#pragma GCC unroll 8
            for (int c = 0; c < Combs; ++c) {
                st[c] = st[c] * m[c] + work[c][j];
                work[c][j] = st[c];
            }
        }
        if (k >= 4) {
            const d4 xv = load<d4>(x + fed);
#pragma GCC unroll 8
            for (int c = 0; c < Combs; ++c)
                store(cell[c] + fed, single(xv + splat(fb[c]) * widen(single(load<d4>(work[c] + fed)))));
            fed += 4;
        }
    }
    for (int j = groups; j < n; ++j) {
        if constexpr (Mono)
            x[j] = double(samples[j]);
        else
            x[j] = double((std::int32_t(samples[2 * j]) + std::int32_t(samples[2 * j + 1])) >> 1);
        float w = 0.0f;
        for (int c = 0; c < Combs; ++c) {
            float d = cell[c][j];
            w += d;
            st[c] = st[c] * m[c] + double(d);
            work[c][j] = st[c];
        }
        wet[j] = w;
    }
    for (int c = 0; c < Combs; ++c) feedCells(cell[c] + fed, x + fed, work[c] + fed, fb[c], n - fed);
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) state[c] = st[c];
}

template <int Combs, bool Mono>
void combPass(const std::int16_t* samples, float* wet, int frames) {
    float* cell[Combs];
    float* first[Combs];
    float* end[Combs];
    double feedback[Combs], damping[Combs], state[Combs];
    for (int c = 0; c < Combs; ++c) {
        const CombLine& line = combLines[c];
        cell[c] = line.cursor;
        first[c] = delayMemory + line.offset;
        end[c] = first[c] + line.length;
        feedback[c] = line.feedback;
        damping[c] = line.damping;
        state[c] = line.state;  // kept in double across the piece
    }
    alignas(32) double x[StepFrames];
    alignas(32) double work[Combs][StepFrames];
    constexpr int stride = Mono ? 1 : 2;
    for (int i = 0; i < frames;) {
        int n = frames - i < StepFrames ? frames - i : StepFrames;
        for (int c = 0; c < Combs; ++c)
            if (end[c] - cell[c] < n) n = int(end[c] - cell[c]);  // steps end at a wrap
        combStep<Combs, Mono>(samples + i * stride, cell, wet + i, damping, feedback, state, x, work, n);
        for (int c = 0; c < Combs; ++c) {
            cell[c] += n;
            if (cell[c] == end[c]) cell[c] = first[c];
        }
        i += n;
    }
    for (int c = 0; c < Combs; ++c) {
        combLines[c].cursor = cell[c];
        combLines[c].state = float(state[c]);
    }
}

void allpassRun(float* cell, float* wet, double gain, int n) {
    const d4 g = splat(gain);
    int k = 0;
    for (; k + 4 <= n; k += 4) {
        d4 d = widen(load<f4>(cell + k));
        d4 v = widen(load<f4>(wet + k)) + g * d;
        store(cell + k, single(v));
        store(wet + k, single(d - g * v));  // v itself, not its rounded cell
    }
    for (; k < n; ++k) {
        double d = cell[k];
        double v = double(wet[k]) + gain * d;
        cell[k] = float(v);
        wet[k] = float(d - gain * v);
    }
}

void allpassPass(int allpasses, float* wet, int frames) {
    for (int a = 0; a < allpasses; ++a) {
        AllpassLine& line = allpassLines[a];
        float* cell = line.cursor;
        float* const first = delayMemory + line.offset;
        float* const end = first + line.length;
        const double gain = line.allpassGain;
        for (int i = 0; i < frames;) {
            int run = int(end - cell) < frames - i ? int(end - cell) : frames - i;
            allpassRun(cell, wet + i, gain, run);
            cell += run;
            i += run;
            if (cell == end) cell = first;
        }
        line.cursor = cell;
    }
}

// Mono: the result is rounded to single before the integer. Rounding is
// monotonic and both limits are singles, so limiting before that rounding
// gives the same sample and keeps it finite.
void outputMono(std::int16_t* samples, const float* wet, int frames) {
    const double wg = wetGain, og = outputGain;
    int k = 0;
    for (; k + 4 <= frames; k += 4) {
        d4 y = (widen(__builtin_convertvector(load<s4>(samples + k), i4)) + widen(load<f4>(wet + k)) * splat(wg)) * splat(og);
        store(samples + k, __builtin_convertvector(nearest(widen(single(limit16(y)))), s4));
    }
    for (; k < frames; ++k) {
        double y = (double(samples[k]) + double(wet[k]) * wg) * og;
        samples[k] = nearest(double(float(limit16(y))));
    }
}

// Two channels: one wet value per frame for both, rounded straight from
// double. A frame is one 32-bit word, left in the low half.
void outputStereo(std::int16_t* samples, const float* wet, int frames) {
    const double wg = wetGain, og = outputGain;
    int k = 0;
    for (; k + 4 <= frames; k += 4) {
        d4 t = widen(load<f4>(wet + k)) * splat(wg);
        i4 frame = load<i4>(samples + 2 * k);
        d4 left = widen((frame << 16) >> 16);
        d4 right = widen(frame >> 16);
        i4 l = nearest(limit16((left + t) * splat(og)));
        i4 r = nearest(limit16((right + t) * splat(og)));
        store(samples + 2 * k, (l & 0xFFFF) | (r << 16));
    }
    for (; k < frames; ++k) {
        double t = double(wet[k]) * wg;
        samples[2 * k] = nearest(limit16((double(samples[2 * k]) + t) * og));
        samples[2 * k + 1] = nearest(limit16((double(samples[2 * k + 1]) + t) * og));
    }
}

template <bool Mono>
void combsOfQuality(int combs, const std::int16_t* samples, float* wet, int frames) {
    switch (combs) {
        case 2: combPass<2, Mono>(samples, wet, frames); break;
        case 4: combPass<4, Mono>(samples, wet, frames); break;
        default: combPass<6, Mono>(samples, wet, frames); break;
    }
}

}  // namespace

// Each pass reads the quality as it starts: a click while the combs run
// changes the allpasses of this very piece.
void reverbPiece(bool mono, std::int16_t* samples, int frames) {
    const int combs = combsPerQuality[qualityRow(reverbSettings.quality.load(std::memory_order_relaxed))];
    if (mono)
        combsOfQuality<true>(combs, samples, wetBuffer, frames);
    else
        combsOfQuality<false>(combs, samples, wetBuffer, frames);
    const int allpasses = allpassesPerQuality[qualityRow(reverbSettings.quality.load(std::memory_order_relaxed))];
    allpassPass(allpasses, wetBuffer, frames);
    if (mono)
        outputMono(samples, wetBuffer, frames);
    else
        outputStereo(samples, wetBuffer, frames);
}

}  // namespace QX_KERNEL
