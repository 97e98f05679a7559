// Double-precision e^x and 10^y in plain SSE2 arithmetic.
//
// The coefficients must come out the same on every build. The C library's
// exp and pow differ between platforms (the 32-bit Windows runtime computes
// them on the x87 unit), so the engine carries its own: ordinary double
// operations only, no table, no fused multiply-add, accurate to within one
// unit in the last place.
#pragma once

double exponential(double x);  // e^x; 0 below the double range, +inf above it
double powerOfTen(double y);   // 10^y, with ln 10 carried to twice double precision
