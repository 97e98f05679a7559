// The body of the block kernel, included once per instruction set by a
// translation unit that names the namespace (QX_KERNEL) and is compiled with
// that set's flags. Nothing here is shared between those units: everything
// is local to the namespace, so no inline function can be taken from the
// wrong instruction set at link time.
//
// The arithmetic is the engine's, operation for operation; only the order in
// which independent operations are issued differs from one comb (or
// allpass) sweeping the block after another:
// - the combs run side by side in steps that end at a comb's wrap, their
//   state recurrences as the lanes of vectors (one lane per comb), and the
//   rest of the comb work runs between them; each comb's state stays in
//   double through the piece and is rounded once at its end;
// - the wet sum adds the combs' outputs in comb order, as single-precision
//   additions (a double sum of two singles rounded to single is exactly the
//   single sum, since double carries more than twice the bits);
// - everything that does not feed a recurrence is done four frames at a
//   time (eight in the allpasses and the 16-bit output stage where the set
//   has 512-bit vectors). An allpass line is at least 37 cells long and a
//   comb line at least 1237, so eight consecutive frames never read a cell
//   another of them writes;
// - in a short float piece the allpasses and the output stage run between
//   the comb groups, each over the whole piece, after the combs' inputs and
//   wet values are formed (see interleavedPiece).
#include "reverb/kernel.h"

#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

// Vectors pass between functions local to this file only.
#pragma GCC diagnostic ignored "-Wpsabi"

#ifndef QX_KERNEL
#error "QX_KERNEL names the namespace of this instruction set's kernel"
#endif

namespace QX_KERNEL {
namespace {

typedef float f4 __attribute__((vector_size(16)));
typedef double d2 __attribute__((vector_size(16)));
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

inline d2 low(d4 v) { return __builtin_shufflevector(v, v, 0, 1); }
inline d2 high(d4 v) { return __builtin_shufflevector(v, v, 2, 3); }
inline d4 join(d2 a, d2 b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }

// The x86 forms run with flush-to-zero and denormals-are-zero: a single
// whose rounding (with unbounded exponent) falls below the smallest normal
// single is zero of its sign, and such a single read is zero. WebAssembly
// has no such mode, so there every rounding to single and every single sum
// is flushed by hand (the coefficients are read as the network keeps them,
// flushed where they are derived); the cells, states and wet values then
// never hold one, as on x86. Elsewhere these change nothing.
#if defined(__wasm__)
inline constexpr double TinyBelow = 0x1.ffffffp-127;  // rounds to below 2^-126 at 24 bits
inline float toSingle(double v) {
    const float f = float(v);
    return (v < 0.0 ? -v : v) < TinyBelow ? __builtin_copysignf(0.0f, f) : f;
}
// Decided on the single, and on the double only where the single is the
// smallest normal, which a value just below it rounds to here but not on x86.
// Singles above it (all of them, while there is sound) pass at one test,
// which several vectors rounded side by side share: the least magnitude of
// their lanes, one branch, each vector decided lane by lane only when a lane
// is the smallest normal or below.
inline i4 magnitudeOf(f4 f) { return (i4)f & 0x7FFFFFFF; }
inline i4 least(i4 a, i4 b) { return (i4)wasm_i32x4_min((v128_t)a, (v128_t)b); }  // of magnitudes: never negative
inline i4 nearTiny(f4 f) { return magnitudeOf(f) <= 0x00800000; }
inline f4 flushedLanes(d4 v, f4 f) {
    const i4 tiny = (((i4)f & 0x7FFFFFFF) < 0x00800000) |
                    __builtin_convertvector((v < 0.0 ? -v : v) < d4{TinyBelow, TinyBelow, TinyBelow, TinyBelow}, i4);
    return (f4)((i4)f & ~(tiny & 0x7FFFFFFF));
}
inline f4 flushed(d4 v, f4 f) {
    if (__builtin_expect(!wasm_v128_any_true((v128_t)nearTiny(f)), 1)) return f;
    return flushedLanes(v, f);
}
template <int N>
inline i4 smallestMagnitude(i4 smallest, const f4 (&f)[N]) {
#pragma GCC unroll 8
    for (int j = 0; j < N; ++j) smallest = least(smallest, magnitudeOf(f[j]));
    return smallest;
}
// Whether a lane of these rounded vectors may need flushing.
template <int N>
inline bool anyNearTiny(const f4 (&f)[N]) {
    return __builtin_expect(wasm_v128_any_true((v128_t)(smallestMagnitude(magnitudeOf(f[0]), f) <= 0x00800000)), 0);
}
template <int N>
inline void flushed(const d4 (&v)[N], f4 (&f)[N]) {
    if (!anyNearTiny(f)) return;
    for (int j = 0; j < N; ++j) f[j] = flushedLanes(v[j], f[j]);
}
// A sum of singles that are zero or normal is exact below 2^-126.
inline float flushedSum(float s) { return (s < 0.0f ? -s : s) < 0x1p-126f ? __builtin_copysignf(0.0f, s) : s; }
inline f4 flushedSum(f4 s) {
    const i4 bits = (i4)s;
    return (f4)(bits & ~(((bits & 0x7FFFFFFF) < 0x00800000) & 0x7FFFFFFF));
}
// The wet value: the combs' cells summed in comb order, each partial sum
// flushed. The sums are formed unflushed with their lanes tested beside the
// chain, and formed again flushed only where a partial sum was below the
// smallest normal (or zero, which flushing leaves as it is). The first is a
// cell, zero or normal: it needs no test.
template <int Combs>
inline f4 wetSum(const f4 (&d)[Combs]) {
    f4 w = f4{0.0f, 0.0f, 0.0f, 0.0f} + d[0];  // -0 cells sum to +0
    w = w + d[1];
    i4 smallest = magnitudeOf(w);
#pragma GCC unroll 8
    for (int c = 2; c < Combs; ++c) {
        w = w + d[c];
        smallest = least(smallest, magnitudeOf(w));
    }
    if (__builtin_expect(!wasm_v128_any_true((v128_t)(smallest < 0x00800000)), 1)) return w;
    w = f4{0.0f, 0.0f, 0.0f, 0.0f};
    for (int c = 0; c < Combs; ++c) w = flushedSum(w + d[c]);
    return w;
}
#else
inline float toSingle(double v) { return float(v); }
inline f4 flushed(d4, f4 f) { return f; }
template <class D, class F, int N>
inline void flushed(const D (&)[N], F (&)[N]) {}
template <int Combs>
inline f4 wetSum(const f4 (&d)[Combs]) {
    f4 w = f4{0.0f, 0.0f, 0.0f, 0.0f};
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) w = w + d[c];
    return w;
}
template <class F>
inline F flushedSum(F s) {
    return s;
}
#endif

// Conversions between four singles and four doubles, from four integers
// (exact), and to the nearest integer (ties to even: the mode the engine
// runs in), in one instruction where the set has it. Spelled out because
// compilers split the generic conversions into halves.
#if defined(__AVX__)
inline d4 widen(f4 v) { return (d4)_mm256_cvtps_pd((__m128)v); }
// Widened straight from memory: the conversion with a memory operand runs
// at twice the rate of the one from a register, and the compiler would
// otherwise share one load between this and the wet sum.
inline d4 widenAt(const float* p) {
    d4 v;
    __asm__("vcvtps2pd %1, %0" : "=x"(v) : "m"(*reinterpret_cast<const f4*>(p)));
    return v;
}
inline f4 rounded(d4 v) { return (f4)_mm256_cvtpd_ps((__m256d)v); }
inline i4 nearest(d4 v) { return (i4)_mm256_cvtpd_epi32((__m256d)v); }
inline d4 widen(i4 v) { return (d4)_mm256_cvtepi32_pd((__m128i)v); }
inline d4 lesser(d4 a, d4 b) { return (d4)_mm256_min_pd((__m256d)a, (__m256d)b); }
inline d4 greater(d4 a, d4 b) { return (d4)_mm256_max_pd((__m256d)a, (__m256d)b); }
#elif defined(__SSE2__)
inline d4 widen(f4 v) {
    return join((d2)_mm_cvtps_pd((__m128)v), (d2)_mm_cvtps_pd(_mm_movehl_ps((__m128)v, (__m128)v)));
}
inline f4 rounded(d4 v) { return (f4)_mm_movelh_ps(_mm_cvtpd_ps((__m128d)low(v)), _mm_cvtpd_ps((__m128d)high(v))); }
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
#elif defined(__wasm_simd128__)
// The generic rounding to single comes out as four scalar roundings with
// their lane moves, and so do the halves joined unless the compiler is kept
// from folding the join back into one rounding of four (`apart`).
inline v128_t apart(v128_t v) {
    __asm__("" : "+r"(v));
    return v;
}
inline d4 widen(f4 v) {
    return join((d2)wasm_f64x2_promote_low_f32x4((v128_t)v),
                (d2)wasm_f64x2_promote_low_f32x4((v128_t)__builtin_shufflevector(v, v, 2, 3, 2, 3)));
}
inline f4 rounded(d4 v) {
    const f4 a = (f4)apart(wasm_f32x4_demote_f64x2_zero((v128_t)low(v)));
    const f4 b = (f4)apart(wasm_f32x4_demote_f64x2_zero((v128_t)high(v)));
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}
inline d4 widen(i4 v) {
    return join((d2)wasm_f64x2_convert_low_i32x4((v128_t)v),
                (d2)wasm_f64x2_convert_low_i32x4((v128_t)__builtin_shufflevector(v, v, 2, 3, 2, 3)));
}
// Exact for the values it is given (limited to 16 bits, or the output
// stage's step of -1, 0 or +1).
inline i4 nearest(d4 v) {
    const i4 a = (i4)apart(wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_nearest((v128_t)low(v))));
    const i4 b = (i4)apart(wasm_i32x4_trunc_sat_f64x2_zero(wasm_f64x2_nearest((v128_t)high(v))));
    return __builtin_shufflevector(a, b, 0, 1, 4, 5);
}
#else
inline d4 widen(f4 v) { return __builtin_convertvector(v, d4); }
inline f4 rounded(d4 v) { return __builtin_convertvector(v, f4); }
inline d4 widen(i4 v) { return __builtin_convertvector(v, d4); }
inline i4 nearest(d4 v) {
    return i4{std::int32_t(__builtin_nearbyint(v[0])), std::int32_t(__builtin_nearbyint(v[1])),
              std::int32_t(__builtin_nearbyint(v[2])), std::int32_t(__builtin_nearbyint(v[3]))};
}
#endif
#if !defined(__SSE2__)
inline d4 lesser(d4 a, d4 b) { return a < b ? a : b; }
inline d4 greater(d4 a, d4 b) { return a > b ? a : b; }
#endif
#if !defined(__AVX__)
inline d4 widenAt(const float* p) { return widen(load<f4>(p)); }
#endif
// Rounded to single and, where the form has no flush-to-zero mode, flushed.
inline f4 single(d4 v) { return flushed(v, rounded(v)); }

// Eight frames at once where the set has 512-bit vectors, for the passes
// that are bound by their conversions (the allpasses and the output stage):
// a conversion of eight values costs about as much as one of four. The comb
// pass stays at four: joining and splitting its vectors costs more there
// than the conversions it saves.
#if defined(__AVX512F__)
typedef double d8 __attribute__((vector_size(64)));
typedef float f8 __attribute__((vector_size(32)));
typedef std::int16_t s16 __attribute__((vector_size(32)));
inline d8 splat8(double v) { return d8{v, v, v, v, v, v, v, v}; }
// One instruction each. The forms with a zeroing mask (of all lanes) give
// the plain instruction; the plain intrinsics' undefined pass-through
// operands set off GCC 12's uninitialised-use warning.
constexpr __mmask8 AllLanes = 0xFF;
inline d8 widen(f8 v) { return (d8)_mm512_maskz_cvtps_pd(AllLanes, (__m256)v); }
inline d8 widen(i8 v) { return (d8)_mm512_maskz_cvtepi32_pd(AllLanes, (__m256i)v); }
inline f8 single(d8 v) { return (f8)_mm512_maskz_cvtpd_ps(AllLanes, (__m512d)v); }
inline f8 rounded(d8 v) { return single(v); }
inline i8 nearest(d8 v) { return (i8)_mm512_maskz_cvtpd_epi32(AllLanes, (__m512d)v); }
inline d8 lesser(d8 a, d8 b) { return (d8)_mm512_maskz_min_pd(AllLanes, (__m512d)a, (__m512d)b); }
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
// Four or eight rounded samples to 16 bits, limited: with SSE2 the lower
// limit comes from the saturating pack (an integer below -32768, or the
// out-of-range result of the rounding instruction, becomes -32768), so that
// only the upper one is applied beforehand (`limitAbove`). Without SSE2 both
// limits come first.
#if defined(__SSE2__)
inline d4 limitAbove(d4 v) { return lesser(v, splat(32767.0)); }
inline s8 packLimited(i4 a, i4 b) { return (s8)_mm_packs_epi32((__m128i)a, (__m128i)b); }
#else
inline d4 limitAbove(d4 v) { return limit16(v); }
inline s8 packLimited(i4 a, i4 b) {
    return s8{std::int16_t(a[0]), std::int16_t(a[1]), std::int16_t(a[2]), std::int16_t(a[3]),
              std::int16_t(b[0]), std::int16_t(b[1]), std::int16_t(b[2]), std::int16_t(b[3])};
}
#endif
inline double limit16(double v) {
    v = v < 32767.0 ? v : 32767.0;
    return v > -32768.0 ? v : -32768.0;
}

// Floor of four doubles. With AVX one rounding instruction. Without it, in
// the rounding mode the engine runs in (to nearest): adding and taking away
// 1.5 x 2^52 rounds to an integer, one less where that went up; values of
// 2^51 and more are integers already. The two differ only in the sign of a
// zero floor (-0 gives -0 with the instruction), which no use below can
// tell: each adds a non-negative amount to it or compares it.
#if defined(__AVX__)
inline d4 floorOf(d4 v) { return (d4)_mm256_round_pd((__m256d)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }
#else
inline d4 floorOf(d4 v) {
    const d4 magic = splat(6755399441055744.0);
    d4 t = (v + magic) - magic;
    t = t > v ? t - splat(1.0) : t;
    d4 magnitude = v < splat(0.0) ? -v : v;
    return magnitude < splat(2251799813685248.0) ? t : v;
}
#endif
inline double floorOf(double v) { return floorOf(splat(v))[0]; }

// Each cell receives the input plus feedback times the state rounded to single.
void feedCells(float* cell, const double* x, const double* states, double feedback, int n) {
    const d4 fb = splat(feedback);
    int k = 0;
    for (; k + 4 <= n; k += 4) store(cell + k, single(load<d4>(x + k) + fb * widen(single(load<d4>(states + k)))));
    for (; k < n; ++k) cell[k] = toSingle(x[k] + feedback * double(toSingle(states[k])));
}

// Where a piece's comb input comes from, four frames or one at a time, as
// doubles in 16-bit units. `from(i)` is the same source i frames on.
struct MonoPcm {
    const std::int16_t* s;
    MonoPcm from(int i) const { return {s + i}; }
    d4 four(int k) const { return widen(__builtin_convertvector(load<s4>(s + k), i4)); }
    double one(int j) const { return double(s[j]); }
};
// The two-channel mean rounded toward minus infinity, formed in integers.
struct StereoPcm {
    const std::int16_t* s;
    StereoPcm from(int i) const { return {s + 2 * i}; }
    d4 four(int k) const {
        i4 frame = load<i4>(s + 2 * k);  // left in the low half, right in the high half
        i4 left = (frame << 16) >> 16, right = frame >> 16;
        return widen((left + right) >> 1);
    }
    double one(int j) const { return double((std::int32_t(s[2 * j]) + std::int32_t(s[2 * j + 1])) >> 1); }
};
inline constexpr double FullScale = 32768.0;  // 16-bit units per float unit
struct MonoFloat {
    const float* l;
    MonoFloat from(int i) const { return {l + i}; }
    d4 four(int k) const { return widen(load<f4>(l + k)) * splat(FullScale); }
    double one(int j) const { return double(l[j]) * FullScale; }
};
// The sum's integer part halved toward minus infinity, as the 16-bit mean
// does, plus half its fraction: on the 16-bit grid this is that mean, and
// finer detail passes on.
inline d4 halfDown(d4 sum) { return floorOf(sum * splat(0.5)) + (sum - floorOf(sum)) * splat(0.5); }
inline double halfDown(double sum) { return floorOf(sum * 0.5) + (sum - floorOf(sum)) * 0.5; }
struct StereoFloat {
    const float* l;
    const float* r;
    StereoFloat from(int i) const { return {l + i, r + i}; }
    d4 four(int k) const {
        return halfDown(widen(load<f4>(l + k)) * splat(FullScale) + widen(load<f4>(r + k)) * splat(FullScale));
    }
    double one(int j) const { return halfDown(double(l[j]) * FullScale + double(r[j]) * FullScale); }
};

// Four frames of combs side by side: four combs as the lanes of one vector
// (`Quad`), or the last two as a pair (`Pair`). The vector of frame j holds
// each comb's cell of that frame.
inline void framesOf(d4 c0, d4 c1, d4 c2, d4 c3, d4* frame) {
    const d4 t0 = __builtin_shufflevector(c0, c1, 0, 4, 2, 6), t1 = __builtin_shufflevector(c0, c1, 1, 5, 3, 7);
    const d4 t2 = __builtin_shufflevector(c2, c3, 0, 4, 2, 6), t3 = __builtin_shufflevector(c2, c3, 1, 5, 3, 7);
    frame[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    frame[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    frame[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    frame[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
// The other way: from four frames of four combs to each comb's four frames.
inline void combsOf(const f4* frame, f4* comb) {
    const f4 a = __builtin_shufflevector(frame[0], frame[1], 0, 4, 1, 5);
    const f4 b = __builtin_shufflevector(frame[2], frame[3], 0, 4, 1, 5);
    const f4 c = __builtin_shufflevector(frame[0], frame[1], 2, 6, 3, 7);
    const f4 d = __builtin_shufflevector(frame[2], frame[3], 2, 6, 3, 7);
    comb[0] = __builtin_shufflevector(a, b, 0, 1, 4, 5);
    comb[1] = __builtin_shufflevector(a, b, 2, 3, 6, 7);
    comb[2] = __builtin_shufflevector(c, d, 0, 1, 4, 5);
    comb[3] = __builtin_shufflevector(c, d, 2, 3, 6, 7);
}

// The combs of one pass, each loaded once per piece: its cursor, its
// coefficients as read, and its state, in double across the piece.
template <int Combs>
struct CombBank {
    float* cell[Combs];  // the cell the next frame reads
    const double* feedback;  // the network's, lanes that load whole
    const double* damping;
    double state[Combs];
};

// One step of the comb pass, with no line wrapping inside it, four frames
// at a time. Each group forms its comb inputs, adds the delayed cells into
// the wet value, runs the state chains (one multiply and one add per comb
// and frame, the only part that cannot overlap frames); the cells of the
// group before are fed meanwhile, so that that work fills the chains'
// latency instead of following it. The chains run across the combs: combs
// 0-3 as the lanes of one vector, and the last two of six (or the only two)
// as a pair, so that a frame costs two vector steps instead of one scalar
// step per comb. Every lane computes exactly what its comb's scalar chain
// would. The frames after the last whole group run one at a time, through
// `work`.
// `between(g)` runs before group g: other work of the piece, which then
// fills the chains' latency too. `Fixed`: the step's length where the
// caller knows it (a short piece that is one step), so that the groups
// unroll and that work is placed where it is due with no test at run time.
template <int Combs, bool Early, int Fixed = 0, class In, class Between>
[[gnu::always_inline]] inline void combStep(In in, CombBank<Combs>& bank, float* wet, double* x,
                                            double (*work)[StepFrames], int n, Between between) {
    const double* const damping = bank.damping;
    const double* const feedback = bank.feedback;
    double* const state = bank.state;
    constexpr bool Quad = Combs >= 4;
    constexpr bool Pair = Combs % 4 == 2;
    constexpr int P = Combs - 2;  // first comb of the pair
    float* cell[Combs];
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) cell[c] = bank.cell[c];
    d4 sQ{}, mQ{}, fbQ{};
    d2 sP{}, mP{};
    d4 fbP{};
    // The gains whole, as the network keeps them; the states element by
    // element: each was stored on its own, and a load spanning several
    // stores still in flight waits for all of them.
    if constexpr (Quad) {
        sQ = d4{state[0], state[1], state[2], state[3]};
        mQ = load<d4>(damping);
        fbQ = load<d4>(feedback);
    }
    if constexpr (Pair) {
        sP = d2{state[P], state[P + 1]};
        mP = load<d2>(damping + P);
        const d2 f = load<d2>(feedback + P);
        fbP = __builtin_shufflevector(f, f, 0, 1, 0, 1);
    }
    if constexpr (Fixed > 0) n = Fixed;
    const int groups = n & ~3;
    // The comb inputs first, so that the groups read them from the cache and
    // not from stores still in flight.
    if constexpr (!Early)
        for (int k = 0; k < groups; k += 4) store(x + k, in.four(k));
    // Feeds the four frames from `at` with the states the chains gave them:
    // for each comb its frame's input plus feedback times the state rounded
    // to single. The quad's four rounded states are flushed at once, then
    // its four cells; then the pair's.
    auto feed = [&](int at, const d4* quad, const d4* pair) {
        if constexpr (Quad) {
            const d4 chained[4] = {quad[0], quad[1], quad[2], quad[3]};
            f4 held[4], comb[4];
            d4 fedValue[4];
            f4 fed[4];
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) held[j] = rounded(chained[j]);
            flushed(chained, held);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) fed[j] = rounded(fedValue[j] = splat(x[at + j]) + fbQ * widen(held[j]));
            flushed(fedValue, fed);
            combsOf(fed, comb);
#pragma GCC unroll 4
            for (int c = 0; c < 4; ++c) store(cell[c] + at, comb[c]);
        }
        if constexpr (Pair) {
            const d2 x01 = load<d2>(x + at), x23 = load<d2>(x + at + 2);
            const d4 chained[2] = {pair[0], pair[1]};
            f4 held[2] = {rounded(chained[0]), rounded(chained[1])};
            flushed(chained, held);
            const d4 fedValue[2] = {__builtin_shufflevector(x01, x01, 0, 0, 1, 1) + fbP * widen(held[0]),
                                    __builtin_shufflevector(x23, x23, 0, 0, 1, 1) + fbP * widen(held[1])};
            f4 fed[2] = {rounded(fedValue[0]), rounded(fedValue[1])};
            flushed(fedValue, fed);
            store(cell[P] + at, __builtin_shufflevector(fed[0], fed[1], 0, 2, 4, 6));
            store(cell[P + 1] + at, __builtin_shufflevector(fed[0], fed[1], 1, 3, 5, 7));
        }
    };
    // The states of the group before, fed while this group's chains run.
    d4 heldQuad[4] = {}, heldPair[2] = {};
    auto group = [&](int k) __attribute__((always_inline)) {
        between(k >> 2);
        f4 d[Combs];
#pragma GCC unroll 8
        for (int c = 0; c < Combs; ++c) d[c] = load<f4>(cell[c] + k);
        if constexpr (!Early) store(wet + k, wetSum(d));
        d4 quad[4] = {}, pair[2] = {};
        if constexpr (Quad) {
            d4 frame[4];
            framesOf(widenAt(cell[0] + k), widenAt(cell[1] + k), widenAt(cell[2] + k), widenAt(cell[3] + k), frame);
#pragma GCC unroll 4
            for (int j = 0; j < 4; ++j) quad[j] = sQ = sQ * mQ + frame[j];
        }
        if constexpr (Pair) {
            const d4 a = widenAt(cell[P] + k), b = widenAt(cell[P + 1] + k);
            const d4 even = __builtin_shufflevector(a, b, 0, 4, 2, 6);  // frames 0 and 2
            const d4 odd = __builtin_shufflevector(a, b, 1, 5, 3, 7);   // frames 1 and 3
            const d2 s0 = sP * mP + low(even);
            const d2 s1 = s0 * mP + low(odd);
            const d2 s2 = s1 * mP + high(even);
            sP = s2 * mP + high(odd);
            pair[0] = join(s0, s1);
            pair[1] = join(s2, sP);
        }
        if (k >= 4) feed(k - 4, heldQuad, heldPair);
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) heldQuad[j] = quad[j];
        heldPair[0] = pair[0];
        heldPair[1] = pair[1];
    };
    if constexpr (Fixed > 0) {
#pragma GCC unroll 16
        for (int k = 0; k < groups; k += 4) group(k);
    } else {
        for (int k = 0; k < groups; k += 4) group(k);
    }
    if (groups >= 4) feed(groups - 4, heldQuad, heldPair);
    double m[Combs], fb[Combs], st[Combs];
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) {
        m[c] = damping[c];
        fb[c] = feedback[c];
    }
    if constexpr (Quad)
        for (int c = 0; c < 4; ++c) st[c] = sQ[c];
    if constexpr (Pair) {
        st[P] = sP[0];
        st[P + 1] = sP[1];
    }
    if (groups < n) {  // most steps end on a whole group: no tail to set up
        for (int j = groups; j < n; ++j) {
            if constexpr (!Early) x[j] = in.one(j);
            float w = 0.0f;
            for (int c = 0; c < Combs; ++c) {
                float dj = cell[c][j];
                w = flushedSum(w + dj);
                st[c] = st[c] * m[c] + double(dj);
                work[c][j] = st[c];
            }
            if constexpr (!Early) wet[j] = w;
        }
        for (int c = 0; c < Combs; ++c) feedCells(cell[c] + groups, x + groups, work[c] + groups, fb[c], n - groups);
    }
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) state[c] = st[c];
}

// A comb line's first cell and one past its last.
inline float* combFirst(const DelayNetwork& network, int c) { return network.cells + network.combs[c].offset; }
inline float* combEnd(const DelayNetwork& network, int c) { return combFirst(network, c) + network.combs[c].length; }

// Frames before the first of these cursors reaches its line's end.
template <int Combs>
inline int roomOf(const DelayNetwork& network, float* const* cell) {
    int room = INT32_MAX;
    for (int c = 0; c < Combs; ++c) {
        const int left = int(combEnd(network, c) - cell[c]);
        room = left < room ? left : room;
    }
    return room;
}
template <int Combs>
inline int combRoomFor(const DelayNetwork& network) {
    if (network.combRoomCombs == Combs) return network.combRoom;
    float* cell[Combs];
    for (int c = 0; c < Combs; ++c) cell[c] = network.combs[c].cursor;
    return roomOf<Combs>(network, cell);
}

struct NothingBetween {
    void operator()(int) const {}
};

// Steps end where the first comb wraps; the network keeps how far off that
// is, so that a step's length is one comparison, and only a step that ends
// there tests each comb and finds the next. `early`: the comb inputs of a
// piece that is one step, formed already (with the wet values) by
// combInputsAndWet, and `between` the work to run between its groups; else
// null. `Fixed`: the frames of such a piece, a constant, where it has them.
template <int Combs, class In, class Between = NothingBetween, int Fixed = 0>
void combPass(DelayNetwork& network, In in, int frames, double* early = nullptr, Between between = {}) {
    CombBank<Combs> bank;
    bank.feedback = network.read.combFeedback;
    bank.damping = network.read.combDamping;
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) {
        bank.cell[c] = network.combs[c].cursor;
        bank.state[c] = network.combs[c].state;  // kept in double across the piece
    }
    float* const wet = network.wet;
    int room = combRoomFor<Combs>(network);
    alignas(32) double x[StepFrames];
    alignas(32) double work[Combs][StepFrames];
    for (int i = 0; i < frames;) {
        int n = frames - i < StepFrames ? frames - i : StepFrames;
        n = room < n ? room : n;
        if (early != nullptr)
            combStep<Combs, true, Fixed>(in, bank, wet, early, work, n, between);
        else
            combStep<Combs, false>(in.from(i), bank, wet + i, x, work, n, NothingBetween{});
#pragma GCC unroll 8
        for (int c = 0; c < Combs; ++c) bank.cell[c] += n;
        room -= n;
        i += n;
        if (room == 0) {  // one comb or more at its line's end
            for (int c = 0; c < Combs; ++c)
                if (bank.cell[c] == combEnd(network, c)) bank.cell[c] = combFirst(network, c);
            room = roomOf<Combs>(network, bank.cell);
        }
    }
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) {
        network.combs[c].cursor = bank.cell[c];
        network.combs[c].state = toSingle(bank.state[c]);
    }
    network.combRoom = room;
    network.combRoomCombs = Combs;
}

// The cells of `Lanes` consecutive frames from `cell` on, across the line's
// wrap: a group of frames that straddles it is computed like any other.
template <class V, int Lanes>
inline V cellsFrom(const float* cell, const float* first, const float* end) {
    V v;
#pragma GCC unroll 8
    for (int j = 0; j < Lanes; ++j) {
        v[j] = *cell;
        cell = cell + 1 == end ? first : cell + 1;
    }
    return v;
}
template <class V, int Lanes>
inline void storeCells(float* cell, float* first, float* end, V v) {
#pragma GCC unroll 8
    for (int j = 0; j < Lanes; ++j) {
        *cell = v[j];
        cell = cell + 1 == end ? first : cell + 1;
    }
}
// Advances a cursor by n < the line's length.
inline float* advanced(float* cell, float* first, float* end, int n) {
    return end - cell > n ? cell + n : cell + n - (end - first);
}

// Vectors of `Lanes` singles and doubles: four in every form, eight where
// the set has 512-bit vectors.
template <int Lanes>
struct Wide;
template <>
struct Wide<4> {
    using F = f4;
    using D = d4;
    using I = i4;
    static D all(double v) { return splat(v); }
    static I lanes() { return I{0, 1, 2, 3}; }
};
#if defined(__AVX512F__)
template <>
struct Wide<8> {
    using F = f8;
    using D = d8;
    using I = i8;
    static D all(double v) { return splat8(v); }
    static I lanes() { return I{0, 1, 2, 3, 4, 5, 6, 7}; }
};
#endif

// Pieces up to which a line that wraps within one is run branch-free: in
// whole groups with one fix (allpassWrappingOnce) where its runs are whole
// groups, else in groups read and written as Straddling does. In a longer
// piece a short line comes round again, and its whole reads across the wrap
// would span the stores of the round before, still in flight: there a
// branch on the wrap, taken once in a long run of groups, costs less.
constexpr int StraddlingFrames = 64;

// A group of an allpass whose line may wrap within it, read and written
// with no branch on where: the lanes before the line's end are the cells
// from `cell`, the rest those a line's length before them (its first
// cells). Both places are read and written whole, each keeping the lanes
// that are the other's as they were; a branch on the wrap would be
// mispredicted at nearly every wrap. The cells past the last line are
// slack for the lanes beyond its end, and a line's length before any
// allpass line lies within the delay memory.
template <int Lanes>
struct Straddling {
    using F = typename Wide<Lanes>::F;
    using I = typename Wide<Lanes>::I;
    float* here;
    float* there;
    I before;  // lanes read and written at `here`
    F atHere, atThere;
    Straddling(float* cell, const float* first, const float* end)
        : Straddling(cell, end - first, Wide<Lanes>::lanes() < I{} + std::int32_t(end - cell)) {}
    // `before`: the lanes that lie before the line's end.
    Straddling(float* cell, std::ptrdiff_t length, I lanesBefore)
        : here(cell), there(cell - length), before(lanesBefore), atHere(load<F>(here)), atThere(load<F>(there)) {}
    F cells() const { return before ? atHere : atThere; }
    void store(F v) const {
        QX_KERNEL::store(here, before ? v : atHere);
        QX_KERNEL::store(there, before ? atThere : v);
    }
};

// An allpass line as a pass runs it: the cell its next frame reads, its
// bounds and its gain.
struct AllpassView {
    float* cell;
    float* first;
    float* end;
    double gain;
};
inline AllpassView viewOf(const DelayNetwork& network, int a) {
    const AllpassLine& line = network.allpasses[a];
    float* const first = network.cells + line.offset;
    return {line.cursor, first, first + line.length, network.read.allpassGain[a]};
}

// One frame of an allpass.
inline void allpassFrame(float& cell, float& wet, double gain) {
    const double d = cell;
    const double v = double(wet) + gain * d;
    cell = toSingle(v);
    wet = toSingle(d - gain * v);
}

// Frames k.. of an allpass, `Lanes` at a time while whole groups remain;
// returns the first frame left. `Wraps`: a group may straddle the line's
// wrap (else the caller's run ends at it).
template <int Lanes, bool Wraps, bool Straddle = true>
[[gnu::always_inline]] inline int allpassGroups(float*& cell, float* first, float* end, float* wet, double gain, int k,
                                                int frames) {
    using F = typename Wide<Lanes>::F;
    using D = typename Wide<Lanes>::D;
    const D g = Wide<Lanes>::all(gain);
#if defined(__wasm__)
    // Where singles are flushed by hand, two groups share one test.
    if constexpr (!Wraps) {
        for (; k + 2 * Lanes <= frames; k += 2 * Lanes) {
            const D d[2] = {widen(load<F>(cell)), widen(load<F>(cell + Lanes))};
            const D v[2] = {widen(load<F>(wet + k)) + g * d[0], widen(load<F>(wet + k + Lanes)) + g * d[1]};
            const D values[4] = {v[0], v[1], d[0] - g * v[0], d[1] - g * v[1]};
            F singles[4] = {rounded(values[0]), rounded(values[1]), rounded(values[2]), rounded(values[3])};
            flushed(values, singles);
            store(cell, singles[0]);
            store(cell + Lanes, singles[1]);
            store(wet + k, singles[2]);
            store(wet + k + Lanes, singles[3]);
            cell += 2 * Lanes;
        }
    }
#endif
    for (; k + Lanes <= frames; k += Lanes) {
        // v itself, not its rounded cell, gives the wet value; both roundings
        // are flushed at once.
        auto step = [&](const D& d) __attribute__((always_inline)) {
            const D v = widen(load<F>(wet + k)) + g * d;
            const D values[2] = {v, d - g * v};
            F singles[2] = {rounded(values[0]), rounded(values[1])};
            flushed(values, singles);
            store(wet + k, singles[1]);
            return singles[0];
        };
        if constexpr (Wraps) {
            if constexpr (Straddle) {
                const Straddling<Lanes> group(cell, first, end);
                group.store(step(widen(group.cells())));
            } else if (end - cell >= Lanes) {
                store(cell, step(widen(load<F>(cell))));
            } else {
                storeCells<F, Lanes>(cell, first, end, step(widen(cellsFrom<F, Lanes>(cell, first, end))));
            }
            cell = advanced(cell, first, end, Lanes);
        } else {
            store(cell, step(widen(load<F>(cell))));
            cell += Lanes;
        }
    }
    return k;
}

// A line that wraps at most once within a run of whole groups: every group
// is read and written whole where its cursor puts it, the one that
// straddles the wrap too; that group's lanes past the end, which then hold
// the next line's cells, are set right after the run from the line's first
// cells, and the next line's cells put back. One group's fix, where a blend
// in every group (or a branch on where the line wraps, mispredicted at
// nearly every wrap) cost a 64-frame piece more than its allpasses' own
// work. Where the line does not reach its end the fix is the run's last
// group, and changes nothing.
template <int Lanes>
[[gnu::always_inline]] inline float* allpassWrappingOnce(float* cell, float* first, float* end, float* wet, double gain,
                                                         int frames) {
    using F = typename Wide<Lanes>::F;
    using D = typename Wide<Lanes>::D;
    using I = typename Wide<Lanes>::I;
    const D g = Wide<Lanes>::all(gain);
    const std::int32_t length = std::int32_t(end - first);
    const std::int32_t reaching = std::int32_t(end - cell - 1) / Lanes, last = frames / Lanes - 1;
    const std::int32_t s = reaching < last ? reaching : last;  // the group that reaches the end
    float* const at = cell + Lanes * s;
    const I before = Wide<Lanes>::lanes() < I{} + std::int32_t(end - at);  // its lanes within the line
    const F wetIn = load<F>(wet + Lanes * s), past = load<F>(at);
    auto step = [&](const D& d, F w, F& out) __attribute__((always_inline)) {
        const D v = widen(w) + g * d;
        const D values[2] = {v, d - g * v};
        F singles[2] = {rounded(values[0]), rounded(values[1])};
        flushed(values, singles);
        out = singles[1];
        return singles[0];
    };
    // Before the wrap the groups lie from the cursor on, after it a line's
    // length before that: no cursor carried from group to group.
    float* const start = cell;
    float* const after = cell - length;
#pragma GCC unroll 16
    for (int j = 0; j < frames / Lanes; ++j) {
        F out;
        float* const c = (j > s ? after : start) + Lanes * j;
        store(c, step(widen(load<F>(c)), load<F>(wet + Lanes * j), out));
        store(wet + Lanes * j, out);
    }
    float* const there = at - length;  // its lanes past the end, at the line's start
    const F thereNow = load<F>(there);
    F out;
    const F fixed = step(widen(thereNow), wetIn, out);
    store(there, before ? thereNow : fixed);
    store(wet + Lanes * s, before ? load<F>(wet + Lanes * s) : out);
    store(at, before ? load<F>(at) : past);
    return advanced(start, first, end, frames);
}
// The same with the run's length a constant where it is a short piece's
// (or half of one), so that its groups unroll.
template <int Lanes>
[[gnu::always_inline]] inline float* allpassWrappingOnceIn(float* cell, float* first, float* end, float* wet,
                                                           double gain, int frames) {
    switch (frames) {
        case 16: return allpassWrappingOnce<Lanes>(cell, first, end, wet, gain, 16);
        case 32: return allpassWrappingOnce<Lanes>(cell, first, end, wet, gain, 32);
        case 64: return allpassWrappingOnce<Lanes>(cell, first, end, wet, gain, 64);
        default: return allpassWrappingOnce<Lanes>(cell, first, end, wet, gain, frames);
    }
}

// Whether a line of `length` cells wraps at most once within a piece of
// `frames` frames run as one part or as two halves, each whole groups.
inline bool wrapsOnceInHalves(int length, int frames) {
    return frames % 4 == 0 && (length >= frames || (frames % 8 == 0 && length >= frames / 2));
}

// One allpass over a short piece, in groups that begin at the same frames
// of the piece for every allpass, wherever its line wraps, so that each
// reads the wet values the one before stored as they were stored (the
// allpasses of a short piece run close together, and a load that spans two
// stores still in flight waits for both to land).
template <bool Straddle>
[[gnu::always_inline]] inline void allpassAligned(DelayNetwork& network, int a, int frames) {
    float* const wet = network.wet;
    auto [cell, first, end, gain] = viewOf(network, a);
    int k = 0;
    if (Straddle && wrapsOnceInHalves(int(end - first), frames)) {
        // Whether the line wraps or not: which it does changes from piece to
        // piece, and a branch on it is mispredicted. A line shorter than the
        // piece comes round within it; each half it wraps at most once.
        const int part = end - first >= frames ? frames : frames / 2;
        for (; k < frames; k += part) {
#if defined(__AVX512F__)
            if (part % 8 == 0)
                cell = allpassWrappingOnceIn<8>(cell, first, end, wet + k, gain, part);
            else
#endif
                cell = allpassWrappingOnceIn<4>(cell, first, end, wet + k, gain, part);
        }
    } else if (end - cell > frames) {  // most pieces: the line does not wrap within this one
#if defined(__AVX512F__)
        k = allpassGroups<8, false>(cell, first, end, wet, gain, k, frames);
#endif
        k = allpassGroups<4, false>(cell, first, end, wet, gain, k, frames);
    } else {
#if defined(__AVX512F__)
        k = allpassGroups<8, true, Straddle>(cell, first, end, wet, gain, k, frames);
#endif
        k = allpassGroups<4, true, Straddle>(cell, first, end, wet, gain, k, frames);
    }
    for (; k < frames; ++k) {
        allpassFrame(*cell, wet[k], gain);
        cell = cell + 1 == end ? first : cell + 1;
    }
    network.allpasses[a].cursor = cell;
}

void allpassPassAligned(DelayNetwork& network, int allpasses, int frames) {
    if (frames <= StraddlingFrames) {
        for (int a = 0; a < allpasses; ++a) allpassAligned<true>(network, a, frames);
    } else {
        for (int a = 0; a < allpasses; ++a) allpassAligned<false>(network, a, frames);
    }
}

void allpassRun(float* cell, float* wet, double gain, int n) {
    int k = 0;
#if defined(__AVX512F__)
    k = allpassGroups<8, false>(cell, nullptr, nullptr, wet, gain, k, n);
#endif
    k = allpassGroups<4, false>(cell, nullptr, nullptr, wet, gain, k, n);
    for (; k < n; ++k, ++cell) allpassFrame(*cell, wet[k], gain);
}

// A longer piece: each allpass in runs that end at its line's wrap.
void allpassPassByRuns(DelayNetwork& network, int allpasses, int frames) {
    float* const wet = network.wet;
    for (int a = 0; a < allpasses; ++a) {
        auto [cell, first, end, gain] = viewOf(network, a);
        for (int i = 0; i < frames;) {
            int run = int(end - cell) < frames - i ? int(end - cell) : frames - i;
            allpassRun(cell, wet + i, gain, run);
            cell += run;
            i += run;
            if (cell == end) cell = first;
        }
        network.allpasses[a].cursor = cell;
    }
}

// Frames up to which a piece runs its allpasses in aligned groups. Not in
// WebAssembly: there the groups that straddle a line's wrap, gathered cell
// by cell, cost more than the stalls they save on x86 (a 128-frame quantum
// ran half again as long).
#if defined(__wasm__)
constexpr int AlignedAllpassFrames = 0;
#else
constexpr int AlignedAllpassFrames = 256;
#endif

void allpassPass(DelayNetwork& network, int allpasses, int frames) {
    if (frames <= AlignedAllpassFrames)
        allpassPassAligned(network, allpasses, frames);
    else
        allpassPassByRuns(network, allpasses, frames);
}

// The gains of the output stage, loaded once per piece. The dry level
// scales the dry sample only where it is not 1 (`Scaled`), so that the
// player's sound is computed exactly as it always was.
struct Gains {
    double wet, output, dry;
};
template <bool Scaled, class V>
inline V dry(V x, const Gains& g) {
    if constexpr (Scaled) return x * g.dry;  // a vector times its every lane
    return x;
}

// Mono: the result is rounded to single before the integer. Rounding is
// monotonic and both limits are singles, so limiting before that rounding
// gives the same sample; below the lower limit even an infinite single
// packs to -32768.
template <bool Scaled>
void outputMono(std::int16_t* samples, const float* wet, int frames, const Gains& g) {
    int k = 0;
#if defined(__AVX512F__)
    for (; k + 8 <= frames; k += 8) {
        d8 x = widen(__builtin_convertvector(load<s8>(samples + k), i8));
        d8 y = (dry<Scaled>(x, g) + widen(load<f8>(wet + k)) * splat8(g.wet)) * splat8(g.output);
        const i8 n = nearest(widen(single(lesser(y, splat8(32767.0)))));
        store(samples + k,
              (s8)_mm_packs_epi32(_mm256_castsi256_si128((__m256i)n), _mm256_extracti128_si256((__m256i)n, 1)));
    }
#endif
    for (; k + 4 <= frames; k += 4) {
        d4 x = widen(__builtin_convertvector(load<s4>(samples + k), i4));
        d4 y = (dry<Scaled>(x, g) + widen(load<f4>(wet + k)) * splat(g.wet)) * splat(g.output);
        const i4 n = nearest(widen(single(limitAbove(y))));
        const s8 packed = packLimited(n, n);
        store(samples + k, __builtin_shufflevector(packed, packed, 0, 1, 2, 3));
    }
    for (; k < frames; ++k) {
        double y = (dry<Scaled>(double(samples[k]), g) + double(wet[k]) * g.wet) * g.output;
        samples[k] = nearest(double(float(limit16(y))));
    }
}

// Two channels: one wet value per frame for both, rounded straight from
// double. A frame is one 32-bit word, left in the low half.
template <bool Scaled>
void outputStereo(std::int16_t* samples, const float* wet, int frames, const Gains& g) {
    int k = 0;
#if defined(__AVX512F__)
    for (; k + 8 <= frames; k += 8) {
        d8 t = widen(load<f8>(wet + k)) * splat8(g.wet);
        i8 frame = load<i8>(samples + 2 * k);
        d8 left = dry<Scaled>(widen((frame << 16) >> 16), g);
        d8 right = dry<Scaled>(widen(frame >> 16), g);
        i8 l = nearest(lesser((left + t) * splat8(g.output), splat8(32767.0)));
        i8 r = nearest(lesser((right + t) * splat8(g.output), splat8(32767.0)));
        // Within each 128-bit half: l0 r0 l1 r1, then l2 r2 l3 r3; packed,
        // the halves hold frames 0-3 and 4-7 in order. The pack limits below.
        store(samples + 2 * k, (s16)_mm256_packs_epi32(_mm256_unpacklo_epi32((__m256i)l, (__m256i)r),
                                                       _mm256_unpackhi_epi32((__m256i)l, (__m256i)r)));
    }
#endif
    for (; k + 4 <= frames; k += 4) {
        d4 t = widen(load<f4>(wet + k)) * splat(g.wet);
        i4 frame = load<i4>(samples + 2 * k);
        d4 left = dry<Scaled>(widen((frame << 16) >> 16), g);
        d4 right = dry<Scaled>(widen(frame >> 16), g);
        i4 l = nearest(limitAbove((left + t) * splat(g.output)));
        i4 r = nearest(limitAbove((right + t) * splat(g.output)));
        store(samples + 2 * k,
              packLimited(__builtin_shufflevector(l, r, 0, 4, 1, 5), __builtin_shufflevector(l, r, 2, 6, 3, 7)));
    }
    for (; k < frames; ++k) {
        double t = double(wet[k]) * g.wet;
        samples[2 * k] = nearest(limit16((dry<Scaled>(double(samples[2 * k]), g) + t) * g.output));
        samples[2 * k + 1] = nearest(limit16((dry<Scaled>(double(samples[2 * k + 1]), g) + t) * g.output));
    }
}

// Float: the same doubles as the 16-bit forms, scaled back to full scale
// 1.0 (exact: a power of two) and rounded once to single; nothing is
// rounded to 16 bits or limited. Each frame is read before it is written,
// so an output may be its input.
inline constexpr double FromFullScale = 1.0 / FullScale;

template <int Lanes, bool Scaled>
[[gnu::always_inline]] inline int floatMonoGroups(const float* in, float* out, const float* wet, int k, int frames,
                                                  const Gains& g) {
    using W = Wide<Lanes>;
    using F = typename W::F;
    for (; k + Lanes <= frames; k += Lanes) {
        const auto x = widen(load<F>(in + k)) * W::all(FullScale);
        const auto y = (dry<Scaled>(x, g) + widen(load<F>(wet + k)) * W::all(g.wet)) * W::all(g.output);
        store(out + k, single(y * W::all(FromFullScale)));
    }
    return k;
}

template <bool Scaled>
void outputFloatMono(const float* in, float* out, const float* wet, int frames, const Gains& g) {
    int k = 0;
#if defined(__AVX512F__)
    k = floatMonoGroups<8, Scaled>(in, out, wet, k, frames, g);
#endif
    k = floatMonoGroups<4, Scaled>(in, out, wet, k, frames, g);
    for (; k < frames; ++k) {
        double y = (dry<Scaled>(double(in[k]) * FullScale, g) + double(wet[k]) * g.wet) * g.output;
        out[k] = toSingle(y * FromFullScale);
    }
}

// Two channels round their 16-bit samples straight from double, not via a
// single. Rounded to single, a result just beside a half step can land on
// it, where a host rounding to 16 bits would go to the even side, perhaps
// not the result's. Such a single moves one step (an ulp) towards the
// result: its 16-bit rounding is then the 16-bit path's sample. Every other
// result is the nearest single. `y` is in 16-bit units, `f` its single at
// full scale 1.0 (both channels' are flushed at once).
inline f4 sideKeeping(d4 y, f4 f) {
    const d4 g = widen(f) * splat(FullScale);
#if defined(__AVX__)
    // The step as a double (+1 away from zero, -1 towards it, 0 where it
    // stays), made an integer in one conversion; g has f's sign.
    const __m256d on = _mm256_cmp_pd((__m256d)(g - floorOf(g)), _mm256_set1_pd(0.5), _CMP_EQ_OQ);
    const __m256d moves = _mm256_and_pd(on, _mm256_cmp_pd((__m256d)g, (__m256d)y, _CMP_NEQ_UQ));
    const __m256d outward = _mm256_xor_pd(_mm256_cmp_pd((__m256d)y, (__m256d)g, _CMP_GT_OQ),
                                          _mm256_cmp_pd((__m256d)g, _mm256_setzero_pd(), _CMP_LT_OQ));
    const __m256d step = _mm256_and_pd(moves, _mm256_blendv_pd(_mm256_set1_pd(-1.0), _mm256_set1_pd(1.0), outward));
    return (f4)((i4)f + (i4)_mm256_cvtpd_epi32(step));
#else
    const i4 moves = __builtin_convertvector((g - floorOf(g) == splat(0.5)) & (g != y), i4);
    const i4 outward = __builtin_convertvector(y > g, i4) ^ (f < f4{0.0f, 0.0f, 0.0f, 0.0f});  // away from zero
    const i4 step = (outward & 2) - 1;
    return (f4)((i4)f + (step & moves));
#endif
}
inline float sideKeeping(double y) {
    const float f = toSingle(y * FromFullScale);
    const double g = double(f) * FullScale;
    if (g - floorOf(g) != 0.5 || g == y) return f;
    std::int32_t bits;
    __builtin_memcpy(&bits, &f, sizeof bits);
    bits += ((y > g) == (f < 0.0f)) ? -1 : 1;
    float moved;
    __builtin_memcpy(&moved, &bits, sizeof moved);
    return moved;
}

#if defined(__AVX512F__)
// Eight at a time, the comparisons in mask registers.
inline d8 floorOf(d8 v) {
    return (d8)_mm512_maskz_roundscale_pd(AllLanes, (__m512d)v, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
inline f8 sideKeeping(d8 y) {
    const f8 f = single(y * splat8(FromFullScale));
    const d8 g = widen(f) * splat8(FullScale);
    const __mmask8 moves = _mm512_cmp_pd_mask((__m512d)(g - floorOf(g)), _mm512_set1_pd(0.5), _CMP_EQ_OQ) &
                           _mm512_cmp_pd_mask((__m512d)g, (__m512d)y, _CMP_NEQ_UQ);
    const __mmask8 outward = _mm512_cmp_pd_mask((__m512d)y, (__m512d)g, _CMP_GT_OQ) ^
                             _mm512_cmp_pd_mask((__m512d)g, _mm512_setzero_pd(), _CMP_LT_OQ);
    // +1 away from zero, -1 towards it, as integers only where it moves.
    const __m512d step = _mm512_mask_blend_pd(outward, _mm512_set1_pd(-1.0), _mm512_set1_pd(1.0));
    return (f8)((i8)f + (i8)_mm512_maskz_cvtpd_epi32(moves, step));
}
#endif

template <bool Scaled>
void outputFloatStereo(const float* const* in, float* const* out, const float* wet, int frames, const Gains& g) {
    const float* inL = in[0];
    const float* inR = in[1];
    float* outL = out[0];
    float* outR = out[1];
    int k = 0;
#if defined(__AVX512F__)
    for (; k + 8 <= frames; k += 8) {
        d8 t = widen(load<f8>(wet + k)) * splat8(g.wet);
        d8 left = dry<Scaled>(widen(load<f8>(inL + k)) * splat8(FullScale), g);
        d8 right = dry<Scaled>(widen(load<f8>(inR + k)) * splat8(FullScale), g);
        store(outL + k, sideKeeping((left + t) * splat8(g.output)));
        store(outR + k, sideKeeping((right + t) * splat8(g.output)));
    }
#endif
    for (; k + 4 <= frames; k += 4) {
        d4 t = widen(load<f4>(wet + k)) * splat(g.wet);
        d4 left = dry<Scaled>(widen(load<f4>(inL + k)) * splat(FullScale), g);
        d4 right = dry<Scaled>(widen(load<f4>(inR + k)) * splat(FullScale), g);
        const d4 y[2] = {(left + t) * splat(g.output), (right + t) * splat(g.output)};
        const d4 scaled[2] = {y[0] * splat(FromFullScale), y[1] * splat(FromFullScale)};
        f4 f[2] = {rounded(scaled[0]), rounded(scaled[1])};
        flushed(scaled, f);
        store(outL + k, sideKeeping(y[0], f[0]));
        store(outR + k, sideKeeping(y[1], f[1]));
    }
    for (; k < frames; ++k) {
        double t = double(wet[k]) * g.wet;
        outL[k] = sideKeeping((dry<Scaled>(double(inL[k]) * FullScale, g) + t) * g.output);
        outR[k] = sideKeeping((dry<Scaled>(double(inR[k]) * FullScale, g) + t) * g.output);
    }
}

int qualityOf(const SharedParameters& parameters) { return qualityRow(parameters.get(Parameter::Quality)); }

// The set's widest integer vector, and whether any of its lanes is set.
#if defined(__AVX512F__)
typedef std::int32_t Widest __attribute__((vector_size(64)));
inline bool anySet(Widest v) { return _mm512_test_epi32_mask((__m512i)v, (__m512i)v) != 0; }
#elif defined(__AVX2__)
typedef std::int32_t Widest __attribute__((vector_size(32)));
inline bool anySet(Widest v) { return !_mm256_testz_si256((__m256i)v, (__m256i)v); }
#elif defined(__SSE2__)
typedef i4 Widest;
inline bool anySet(Widest v) { return _mm_movemask_epi8((__m128i)v) != 0; }
#elif defined(__wasm_simd128__)
typedef i4 Widest;
inline bool anySet(Widest v) { return wasm_v128_any_true((v128_t)v); }
#else
typedef i4 Widest;
inline bool anySet(Widest v) { return (v[0] | v[1] | v[2] | v[3]) != 0; }
#endif

// On the bits: a single's magnitude orders as its bits do, and a NaN's lie
// above an infinity's. A whole vector at a time with no early exit, so that
// the common case, where all lie within, costs little more than the loads.
// Beyond-the-limit lanes of n samples, the whole vectors' and the rest's.
// With N, for pieces of N frames (whole vectors): a short piece's test is
// then a few instructions, not a loop's setup and its counting.
template <int N = 0>
[[gnu::always_inline]] inline Widest beyondLimit(const float* samples, std::int32_t n, std::int32_t limit,
                                                 std::int32_t& rest) {
    constexpr int Lanes = sizeof(Widest) / sizeof(std::int32_t);
    static_assert(N % Lanes == 0);
    if constexpr (N > 0) n = N;
    const Widest limits = Widest{} + limit, magnitude = Widest{} + 0x7FFFFFFF;
    Widest beyond = {};
    int k = 0;
#pragma GCC unroll 8
    for (; k + Lanes <= n; k += Lanes) beyond |= (load<Widest>(samples + k) & magnitude) > limits;
    if constexpr (N == 0)  // N is whole vectors
        for (; k < n; ++k) rest |= (load<std::int32_t>(samples + k) & 0x7FFFFFFF) > limit;
    return beyond;
}
template <int N = 0>
[[gnu::always_inline]] inline bool allWithinOf(const float* first, const float* second, std::int32_t n,
                                               std::int32_t limit) {
    std::int32_t rest = 0;
    Widest beyond = beyondLimit<N>(first, n, limit, rest);
    if (second != nullptr) beyond |= beyondLimit<N>(second, n, limit, rest);
    return rest == 0 && !anySet(beyond);
}
bool allWithin(const float* first, const float* second, std::int32_t n, float bound) {
    const std::int32_t limit = load<std::int32_t>(&bound);
    switch (n) {
        case 16: return allWithinOf<16>(first, second, n, limit);
        case 32: return allWithinOf<32>(first, second, n, limit);
        case 64: return allWithinOf<64>(first, second, n, limit);
        default: return allWithinOf(first, second, n, limit);
    }
}

// Every wet value comes from cells the combs and allpasses read, and a
// comb's state stays non-finite once it is: a cell that is not finite shows
// in these as soon as it is heard (in a state, sooner).
void clearWhereNotFinite(DelayNetwork& network, std::int32_t frames) {
    constexpr float Largest = 0x1.fffffep127f;  // the largest finite single
    const std::int32_t largest = load<std::int32_t>(&Largest);
    bool finite = allWithin(network.wet, nullptr, frames, Largest);
    // A magnitude's bits beyond the largest finite single's carry into the
    // top bit: one test for all the states.
    std::uint32_t beyond = 0;
#pragma GCC unroll 8
    for (const CombLine& line : network.combs)
        beyond |= (load<std::uint32_t>(&line.state) & 0x7FFFFFFFu) + (0x7FFFFFFFu - std::uint32_t(largest));
    finite &= (beyond & 0x80000000u) == 0;
    if (__builtin_expect(finite, 1)) return;
    __builtin_memset(network.cells, 0, sizeof(float) * std::size_t(delayMemoryLength));
    for (CombLine& line : network.combs) line.state = 0.0f;
}

// The input rule: NaN is silence, an infinity full scale of its sign (as the
// command-line host reads a file's), and a finite sample beyond the bound is
// the bound.
void bringWithin(const float* from, float* to, std::int32_t n, float bound) {
    for (std::int32_t k = 0; k < n; ++k) {
        const float v = from[k];
        to[k] = __builtin_isnan(v)   ? 0.0f
                : __builtin_isinf(v) ? __builtin_copysignf(1.0f, v)
                : v > bound          ? bound
                : v < -bound         ? -bound
                                     : v;
    }
}

// What a piece that is one comb step needs before its allpasses: its comb
// inputs (into x) and its wet values, so that the allpasses and the output
// stage, a chain of dependent steps, run while the combs' state chains and
// feeds, which nothing in this piece waits on, fill the gaps. The comb
// inputs are read first, before an output in place overwrites them. The
// wet values come in the allpasses' own groups of Lanes frames (for a whole
// number of groups), as the sums of the combs' cells in comb order.
template <int Combs, int Lanes, int Groups, class In>
[[gnu::always_inline]] inline void combInputsAndWet(DelayNetwork& network, In in, double* x,
                                                    typename Wide<Lanes>::F (&w)[Groups]) {
    using F = typename Wide<Lanes>::F;
    constexpr int Frames = Lanes * Groups;
    static_assert(Frames % 4 == 0);
    const float* cell[Combs];
#pragma GCC unroll 8
    for (int c = 0; c < Combs; ++c) cell[c] = network.combs[c].cursor;
#pragma GCC unroll 16
    for (int k = 0; k < Frames; k += 4) store(x + k, in.four(k));
#pragma GCC unroll 16
    for (int j = 0; j < Groups; ++j) {
        w[j] = F{} + load<F>(cell[0] + Lanes * j);  // -0 cells sum to +0
#pragma GCC unroll 8
        for (int c = 1; c < Combs; ++c) w[j] = w[j] + load<F>(cell[c] + Lanes * j);
    }
}

// The output stage of a piece whose source is In, inlined where it runs.
template <class In, bool Scaled>
[[gnu::always_inline]] inline void outputFor(const Piece& p, const float* wet, const Gains& g) {
    if constexpr (std::is_same_v<In, MonoPcm>)
        outputMono<Scaled>(p.samples, wet, p.frames, g);
    else if constexpr (std::is_same_v<In, StereoPcm>)
        outputStereo<Scaled>(p.samples, wet, p.frames, g);
    else if constexpr (std::is_same_v<In, MonoFloat>)
        outputFloatMono<Scaled>(p.inputs[0], p.outputs[0], wet, p.frames, g);
    else
        outputFloatStereo<Scaled>(p.inputs, p.outputs, wet, p.frames, g);
}
template <class In>
[[gnu::always_inline]] inline void outputFor(const DelayNetwork& network, const Piece& p) {
    const Gains g{network.read.wetGain, network.read.outputGain, p.dry};
    if (p.dry == 1.0)
        outputFor<In, false>(p, network.wet, g);
    else
        outputFor<In, true>(p, network.wet, g);
}

// One allpass over a piece of Groups groups of Lanes frames whose wet
// values stay in registers from one allpass to the next (singles, exactly
// what a store and a load would give).
template <int Lanes, int Groups>
[[gnu::always_inline]] inline void allpassInRegisters(DelayNetwork& network, int a,
                                                      typename Wide<Lanes>::F (&w)[Groups]) {
    using F = typename Wide<Lanes>::F;
    using D = typename Wide<Lanes>::D;
    auto [cell, first, end, gain] = viewOf(network, a);
    const D g = Wide<Lanes>::all(gain);
    auto frame = [&](const D& d, int j) __attribute__((always_inline)) {
        const D v = widen(w[j]) + g * d;
        const D values[2] = {v, d - g * v};
        F singles[2] = {rounded(values[0]), rounded(values[1])};
        flushed(values, singles);
        w[j] = singles[1];
        return singles[0];
    };
    if (end - cell > Lanes * Groups) {  // most pieces: the line does not wrap within this one
#pragma GCC unroll 8
        for (int j = 0; j < Groups; ++j) {
            store(cell, frame(widen(load<F>(cell)), j));
            cell += Lanes;
        }
    } else {
        // Every group where the cursor puts it, its lanes past the end (a
        // group may lie wholly past it, up to a piece's length) a line's
        // length before: no cursor carried from group to group.
        using I = typename Wide<Lanes>::I;
        const I left = I{} + std::int32_t(end - cell);
#pragma GCC unroll 8
        for (int j = 0; j < Groups; ++j) {
            const Straddling<Lanes> group(cell + Lanes * j, end - first, Wide<Lanes>::lanes() + Lanes * j < left);
            group.store(frame(widen(group.cells()), j));
        }
        cell = advanced(cell, first, end, Lanes * Groups);
    }
    network.allpasses[a].cursor = cell;
}

// Runs stage S (the allpasses 0.., then the output stage) of a piece of
// Groups x Lanes frames held in registers before comb group `group` where
// it is due: stage s before group s x combGroups / stages. Stage numbers
// and the schedule are constants here; only the group is not.
template <int Stage, int Stages, int Lanes, int Groups, class In>
[[gnu::always_inline]] inline void stagesInRegisters(DelayNetwork& network, const Piece& p, int group,
                                                     typename Wide<Lanes>::F (&w)[Groups]) {
    if constexpr (Stage < Stages) {
        constexpr int CombGroups = Lanes * Groups / 4;
        if (group == Stage * CombGroups / Stages) {
            if constexpr (Stage + 1 < Stages) {
                allpassInRegisters<Lanes, Groups>(network, Stage, w);
            } else {
#pragma GCC unroll 8
                for (int j = 0; j < Groups; ++j) store(network.wet + Lanes * j, w[j]);
                outputFor<In>(network, p);
            }
        }
        stagesInRegisters<Stage + 1, Stages, Lanes, Groups, In>(network, p, group, w);
    }
}

// A short piece that is one comb step: its comb inputs and wet values
// first, then the combs' chains and feeds, group by group, with the
// allpasses one at a time and the output stage spread evenly between those
// groups (the output before the last), the wet values passing from one
// allpass to the next in registers. Each allpass waits on the one before
// and the output on the last: run back to back, that chain of steps holds
// a short piece up, while between the comb groups it runs in their shadow.
// The quality is read once, as the piece starts. Returns false, having
// done nothing, for a length it has no form for.
template <int Combs, class In>
bool interleavedPiece(DelayNetwork& network, const Piece& p, In in) {
    constexpr int Allpasses = Combs == 2 ? allpassesPerQuality[0] : Combs == 4 ? allpassesPerQuality[1] : allpassesPerQuality[2];
    static_assert(combsPerQuality[0] == 2 && combsPerQuality[1] == 4 && combsPerQuality[2] == 6);
    alignas(32) double x[StepFrames];
    auto run = [&](auto lanes, auto count) __attribute__((always_inline)) {
        constexpr int Lanes = decltype(lanes)::value, Groups = decltype(count)::value;
        typename Wide<Lanes>::F w[Groups];
        combInputsAndWet<Combs, Lanes, Groups>(network, in, x, w);
        auto between = [&](int group) __attribute__((always_inline)) {
            stagesInRegisters<0, Allpasses + 1, Lanes, Groups, In>(network, p, group, w);
        };
        combPass<Combs, In, decltype(between), Lanes * Groups>(network, in, p.frames, x, between);
        return true;
    };
    using std::integral_constant;
    switch (p.frames) {
#if defined(__AVX512F__)
        case 8: return run(integral_constant<int, 8>{}, integral_constant<int, 1>{});
        case 16: return run(integral_constant<int, 8>{}, integral_constant<int, 2>{});
        case 32: return run(integral_constant<int, 8>{}, integral_constant<int, 4>{});
#else
        case 8: return run(integral_constant<int, 4>{}, integral_constant<int, 2>{});
        case 16: return run(integral_constant<int, 4>{}, integral_constant<int, 4>{});
        case 32: return run(integral_constant<int, 4>{}, integral_constant<int, 8>{});
#endif
        default: return false;
    }
}

// Whether short pieces run interleaved: in the 64-bit x86 forms with
// 256-bit vectors or wider. The others would need more registers than
// their sets have (the 32-bit player runs long 16-bit blocks anyway), and
// WebAssembly's groups that straddle a line's wrap, gathered cell by cell,
// cost more than the overlap saves.
#if defined(__AVX2__) && defined(__x86_64__)
constexpr bool Interleaved = true;
#else
constexpr bool Interleaved = false;
#endif

// Each pass reads the quality as it starts: a click while the combs run
// changes the allpasses of this very piece (an interleaved piece reads it
// once).
template <int Combs, class In>
void pieceOf(DelayNetwork& network, const SharedParameters& parameters, const Piece& p, In in) {
    // The float planes of the plug-in hosts, whose runs are often short; the
    // player's 16-bit blocks are long.
    // Up to 32 frames: at 64 the wet values no longer fit in registers, and
    // passed through the wet buffer between the comb groups they made the
    // piece slower than the passes one after another.
    constexpr bool Float = std::is_same_v<In, MonoFloat> || std::is_same_v<In, StereoFloat>;
    if constexpr (Interleaved && Float)
        if (p.frames <= 32 && p.frames <= combRoomFor<Combs>(network) && interleavedPiece<Combs>(network, p, in)) return;
    combPass<Combs>(network, in, p.frames);
    allpassPass(network, allpassesPerQuality[qualityOf(parameters)], p.frames);
    outputFor<In>(network, p);
}
template <class In>
void pieceOf(DelayNetwork& network, const SharedParameters& parameters, const Piece& p, In in) {
    switch (combsPerQuality[qualityOf(parameters)]) {
        case 2: pieceOf<2>(network, parameters, p, in); break;
        case 4: pieceOf<4>(network, parameters, p, in); break;
        default: pieceOf<6>(network, parameters, p, in); break;
    }
}

}  // namespace

KernelForm reverbPiece(DelayNetwork& network, const SharedParameters& parameters, Piece& p) {
    if (p.bounded != nullptr && !allWithin(p.inputs[0], p.mono ? nullptr : p.inputs[1], p.frames, p.bound)) {
        // The piece then reads its input from the copy, combs and dry signal
        // alike; the host's planes are left as they are unless they are the
        // output.
        for (int c = 0; c < (p.mono ? 1 : 2); ++c) {
            float* const copy = p.bounded + std::ptrdiff_t(c) * p.boundedStride;
            bringWithin(p.inputs[c], copy, p.frames, p.bound);
            p.inputs[c] = copy;
        }
    }
    if (p.samples != nullptr) {
        if (p.mono)
            pieceOf(network, parameters, p, MonoPcm{p.samples});
        else
            pieceOf(network, parameters, p, StereoPcm{p.samples});
    } else if (p.mono) {
        pieceOf(network, parameters, p, MonoFloat{p.inputs[0]});
    } else {
        pieceOf(network, parameters, p, StereoFloat{p.inputs[0], p.inputs[1]});
    }
    clearWhereNotFinite(network, p.frames);
    // Known from the instruction set this unit was compiled for, not from
    // its name, so that a form built with the wrong flags shows.
#if defined(__AVX512F__)
    return KernelForm::Avx512;
#elif defined(__AVX2__)
    return KernelForm::Avx2;
#else
    return KernelForm::Baseline;
#endif
}

}  // namespace QX_KERNEL
