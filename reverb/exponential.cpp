#include "reverb/exponential.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// ln 2 split so that k * ln2High is exact for every |k| < 2^11.
constexpr double ln2High = 6.93147180369123816490e-01;
constexpr double ln2Low = 1.90821492927058770002e-10;
constexpr double inverseLn2 = 1.44269504088896338700e+00;

// Minimax coefficients of R(r) = r (e^r + 1) / (e^r - 1) on |r| <= ln2 / 2,
// the long-standing freely available fit.
constexpr double P1 = 1.66666666666666019037e-01;
constexpr double P2 = -2.77777777770155933842e-03;
constexpr double P3 = 6.61375632143793436117e-05;
constexpr double P4 = -1.65339022054652515390e-06;
constexpr double P5 = 4.13813679705723846039e-08;

constexpr double overflowAbove = 7.09782712893383973096e+02;
constexpr double underflowBelow = -7.45133219101941108420e+02;

// ln 10 as a sum of two doubles.
constexpr double ln10High = 2.302585092994046;
constexpr double ln10Low = -2.1707562233822494e-16;

// 2^k for -1022 <= k <= 1023, built from its bits.
double twoTo(int k) {
    std::uint64_t bits = std::uint64_t(k + 1023) << 52;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// Multiplies by 2^k over the whole range, including results that fall into
// the subnormal range.
double scaleByTwoTo(double v, int k) {
    if (k > 1023) return v * twoTo(1023) * twoTo(k - 1023);
    if (k < -1022) return v * twoTo(-1022) * twoTo(k + 1022);
    return v * twoTo(k);
}

// Splits a into a high part of 26 significant bits and an exact remainder.
void split(double a, double& high, double& low) {
    double c = 134217729.0 * a;  // 2^27 + 1
    high = c - (c - a);
    low = a - high;
}

}  // namespace

double exponential(double x) {
    if (x != x) return x;
    if (x > overflowAbove) return std::numeric_limits<double>::infinity();
    if (x < underflowBelow) return 0.0;

    // x = k ln2 + r with |r| <= ln2 / 2, r held as high - low.
    double magnitude = x < 0 ? -x : x;
    int k = 0;
    double high = x, low = 0.0;
    if (magnitude > 0.5 * 6.93147180559945286227e-01) {
        k = int(inverseLn2 * x + (x < 0 ? -0.5 : 0.5));
        high = x - double(k) * ln2High;
        low = double(k) * ln2Low;
    } else if (magnitude < 3.7252902984e-09) {  // 2^-28: e^x rounds to 1 + x
        return 1.0 + x;
    }
    double r = high - low;
    double t = r * r;
    double c = r - t * (P1 + t * (P2 + t * (P3 + t * (P4 + t * P5))));
    if (k == 0) return 1.0 - ((r * c) / (c - 2.0) - r);
    double y = 1.0 - ((low - (r * c) / (2.0 - c)) - high);
    return scaleByTwoTo(y, k);
}

double powerOfTen(double y) {
    if (y != y) return y;
    // y ln10 = a + b exactly enough: a the rounded product, b what rounding
    // dropped plus the low part of ln 10.
    double a = y * ln10High;
    double yHigh, yLow, lHigh, lLow;
    split(y, yHigh, yLow);
    split(ln10High, lHigh, lLow);
    double dropped = ((yHigh * lHigh - a) + yHigh * lLow + yLow * lHigh) + yLow * lLow;
    double b = dropped + y * ln10Low;
    double e = exponential(a);
    if (e == 0.0 || e > std::numeric_limits<double>::max()) return e;
    return e + e * b;  // e^(a + b) with |b| far below 2^-26
}
