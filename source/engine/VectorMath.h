#pragma once

// Logarithms and exponentials over whole per-band vectors, four lanes at a
// time, for the hop's level, smoothing and bell-coefficient loops, and the
// arctangent, sine and cosine for the tone tracker's batches. Each lane
// is the classic argument reduction with polynomial of the freely
// distributable fdlibm library, written without fused multiply-adds; the
// results stay within 2 ulp of the standard library's (tested). Arguments the
// fast form does not cover (zero, negative, subnormal, infinite, NaN, an
// exponential whose result would leave the normal range, a sine or cosine
// beyond the reduction's range) go to the standard library, so every input
// still gets its exact standard meaning.

#include <cstddef>

namespace velmora::sorbane::vectorMath
{

/** out[i] = log10 (x[i]). In place is allowed. */
void log10 (const double* x, double* out, std::size_t count) noexcept;

/** out[i] = exp (x[i]). In place is allowed. */
void exp (const double* x, double* out, std::size_t count) noexcept;

/** out[i] = 10^y[i], with the product y ln 10 carried to double-double
    precision so that large arguments lose nothing. In place is allowed. */
void exp10 (const double* y, double* out, std::size_t count) noexcept;

/** out[i] = atan2 (y[i], x[i]), within 2 ulp of the standard library;
    zeros, infinities, NaN, subnormals and quotients beyond 2^+-60 go to the
    library. */
void atan2 (const double* y, const double* x, double* out, std::size_t count) noexcept;

/** sines[i] = sin (x[i]) and cosines[i] = cos (x[i]), within 1 ulp of the
    standard library (tested to 2); arguments beyond 2^20 pi/2, infinities
    and NaN go to the library. */
void sinCos (const double* x, double* sines, double* cosines, std::size_t count) noexcept;

} // namespace velmora::sorbane::vectorMath
