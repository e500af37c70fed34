// Logarithms and powers that give the same bits on every host the tool
// builds for. The C libraries' log10, log2 and pow differ in the last bit
// between hosts (glibc on x86-64 and on i386, mingw-w64's x87 code), and a
// last bit can tip a comparison or a rounding that decides an output byte.
// These are built from additions, multiplications and divisions only, which
// every host rounds alike (SSE2, no fused multiply-add), carried in
// double-double arithmetic so that they round as the libraries nearly
// always do: within half an ulp but for results that lie a hair from a
// rounding boundary.
#pragma once

// For x > 0 and finite; 0 gives -infinity, a negative or NaN x NaN,
// +infinity itself.
double portable_log2(double x);
double portable_log10(double x);

// 2 to the power x; past the range of a double, infinity or 0.
double portable_exp2(double x);

// base to the power exponent, for base >= 0 (0 to a positive power is 0,
// to the power 0 is 1); a negative base gives NaN.
double portable_pow(double base, double exponent);
