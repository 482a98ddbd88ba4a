/*
 * Evaluates logarithms, exponentials, arctangents and sine-cosine pairs over arrays, four doubles
 * at a time where vector types exist and through the standard library elsewhere. A public call
 * picks the wide or the baseline build of one shared inline body, which cuts the array into groups
 * of four and pads the last. A group takes the vector path when all four inputs lie in the range
 * its formula covers; otherwise the library computes all four. The formulas reduce the argument,
 * evaluate a polynomial and put the result together by editing exponent and sign bits.
 */
#include "engine/VectorMath.h"

#include "engine/CpuDispatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora::sorbane::vectorMath
{

namespace
{
    // fdlibm's constants: ln 2 split so that k ln2Hi is exact for |k| < 2^11,
    // log10 (2) split likewise, and the polynomial coefficients of log1p and
    // exp on the reduced ranges.
    constexpr double ln2Hi = 6.93147180369123816490e-01, ln2Lo = 1.90821492927058770002e-10;
    constexpr double invLn2 = 1.44269504088896338700e+00;
    constexpr double log10Of2Hi = 3.01029995663611771306e-01, log10Of2Lo = 3.69423907715893078616e-13;
    constexpr double invLn10 = 4.34294481903251816668e-01;
    constexpr double lg1 = 6.666666666666735130e-01, lg2 = 3.999999999940941908e-01, lg3 = 2.857142874366239149e-01,
                     lg4 = 2.222219843214978396e-01, lg5 = 1.818357216161805012e-01, lg6 = 1.531383769920937332e-01,
                     lg7 = 1.479819860511658591e-01;
    constexpr double p1 = 1.66666666666666019037e-01, p2 = -2.77777777770155933842e-03,
                     p3 = 6.61375632143793436117e-05, p4 = -1.65339022054652515390e-06,
                     p5 = 4.13813679705723846039e-08;
    // ln 10 as a double and what that double misses of it.
    constexpr double ln10 = 2.30258509299404590109e+00, ln10Tail = -2.1707562233822494e-16;
    // At this size neighbouring doubles are 1 apart, so the sum rounds to a whole number and its
    // low mantissa bits hold that number in two's complement. Subtracting the constant again gives
    // it as a double: 2.7 becomes 3.0. The reductions need both forms, and reassociated arithmetic
    // would cancel the step away.
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    constexpr double splitter = 134217729.0;            // 2^27 + 1, splits a double into two halves

    // fdlibm's arctangent: the breakpoints' values split in two, and the
    // odd polynomial on the reduced range.
    constexpr double atanHi[4] = { 4.63647609000806093515e-01, 7.85398163397448278999e-01, 9.82793723247329054082e-01,
        1.57079632679489655800e+00 };
    // Entry i is what atanHi[i] misses of atan 0.5, pi/4, atan 1.5 and pi/2, in that order.
    constexpr double atanLo[4] = { 2.26987774529616870924e-17, 3.06161699786838301793e-17, 1.39033110312309984516e-17,
        6.12323399573676603587e-17 };
    constexpr double aT0 = 3.33333333333329318027e-01, aT1 = -1.99999999998764832476e-01,
                     aT2 = 1.42857142725034663711e-01, aT3 = -1.11111104054623557880e-01,
                     aT4 = 9.09088713343650656196e-02, aT5 = -7.69187620504482999495e-02,
                     aT6 = 6.66107313738753120669e-02, aT7 = -5.83357013379057348645e-02,
                     aT8 = 4.97687799461593236017e-02, aT9 = -3.65315727442169155270e-02,
                     aT10 = 1.62858201153657823623e-02;
    constexpr double piHi = 3.1415926535897931160e+00, piLo = 1.2246467991473531772e-16;

    // fdlibm's reduction by pi/2 for arguments up to 2^20 pi/2 (three
    // 33-bit parts, so n times each is exact) and the sine and cosine
    // polynomials on [-pi/4, pi/4].
    constexpr double invPio2 = 6.36619772367581382433e-01;
    // Each second value is the rest of pi/2 that the parts up to then leave over, and the next
    // pair splits that rest again. reduceLanes() goes down the list only as far as cancellation
    // demands.
    constexpr double pio2_1 = 1.57079632673412561417e+00, pio2_1t = 6.07710050650619224932e-11;
    constexpr double pio2_2 = 6.07710050630396597660e-11, pio2_2t = 2.02226624879595063154e-21;
    constexpr double pio2_3 = 2.02226624871116645580e-21, pio2_3t = 8.47842766036889956997e-32;
    // Below this n stays within 20 bits, and 20 + 33 bits just fit the 53 of a double, which keeps
    // n times each part exact.
    constexpr double reductionLimit = 1647099.0; // just under 2^20 pi/2
    constexpr double s1 = -1.66666666666666324348e-01, s2 = 8.33333333332248946124e-03,
                     s3 = -1.98412698298579493134e-04, s4 = 2.75573137070700676789e-06,
                     s5 = -2.50507602534068634195e-08, s6 = 1.58969099521155010221e-10;
    constexpr double c1 = 4.16666666666666019037e-02, c2 = -1.38888888888741095749e-03, c3 = 2.48015872894767294178e-05,
                     c4 = -2.75573143513906633035e-07, c5 = 2.08757232129817482790e-09,
                     c6 = -1.13596475577881948265e-11;

#if SORBANE_HAS_LANES
    using Lanes = Lanes4;
    using Bits = std::uint64_t __attribute__ ((vector_size (32), aligned (8)));

    SORBANE_ALWAYS_INLINE Lanes splat (double v) noexcept { return Lanes { v, v, v, v }; }
    // Copies the bit pattern and converts nothing, so integer operations can reach the sign and
    // exponent fields.
    SORBANE_ALWAYS_INLINE Bits bitsOf (Lanes v) noexcept
    {
        Bits b;
        std::memcpy (&b, &v, sizeof (b));
        return b;
    }
    SORBANE_ALWAYS_INLINE Lanes lanesOf (Bits b) noexcept
    {
        Lanes v;
        std::memcpy (&v, &b, sizeof (v));
        return v;
    }

    // ln x for positive normal x: x = 2^e m with m in [sqrt 1/2, sqrt 2),
    // ln m = f - (f^2 / 2 - s (f^2 / 2 + R (s^2))) with f = m - 1, s = f / (2 + f).
    // Gives e and the two parts of ln m so that log10 can weight them apart.
    SORBANE_ALWAYS_INLINE void logParts (Lanes x, Lanes& e, Lanes& f, Lanes& hfsq, Lanes& sTerm) noexcept
    {
        const Bits bits = bitsOf (x);
        // Offsetting by sqrt (1/2) puts the mantissa boundary at sqrt 2; the
        // bias of 1024 keeps the exponent field positive for a logical shift.
        const Bits biased = bits - 0x3fe6a09e667f3bcdull + (1024ull << 52);
        // For x = 1.5, which lies above sqrt 2, this gives e = 1 and m = 0.75; for x = 1.4 it
        // gives e = 0 and m = 1.4. Keeping m around 1 keeps f small on both sides.
        const Bits exponent = biased >> 52; // e + 1024
        const Lanes m = lanesOf (bits - (exponent << 52) + (1024ull << 52));
        // The or puts e + 1024 into the low mantissa bits of 2^52, which makes the double 2^52 + e
        // + 1024. Subtracting both offsets leaves e without an integer conversion.
        e = lanesOf (exponent | 0x4330000000000000ull) - splat (4503599627370496.0 + 1024.0);
        f = m - 1.0;
        const Lanes s = f / (2.0 + f);
        const Lanes z = s * s;
        const Lanes w = z * z;
        // The polynomial in z is split into its even and odd powers, each evaluated in w = z^2;
        // the factor z or w outside restores the right power.
        const Lanes t1 = w * (lg2 + w * (lg4 + w * lg6));
        const Lanes t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
        hfsq = 0.5 * f * f;
        sTerm = s * (hfsq + (t2 + t1));
    }

    // e^(hi - lo) times 2^k, with hi - lo the reduced argument (|r| <= ln 2 / 2).
    SORBANE_ALWAYS_INLINE Lanes expReduced (Lanes hi, Lanes lo, Bits kBits) noexcept
    {
        const Lanes r = hi - lo;
        const Lanes t = r * r;
        const Lanes c = r - t * (p1 + t * (p2 + t * (p3 + t * (p4 + t * p5))));
        // lo enters again on its own because r has already been rounded; the small terms are
        // gathered before they meet hi and 1, which keeps their low bits.
        const Lanes y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
        // kBits holds 1.5 x 2^52 + k; its low bits are k in two's complement.
        return lanesOf (bitsOf (y) + ((kBits - 0x4338000000000000ull) << 52));
    }

    SORBANE_ALWAYS_INLINE Lanes log10Lanes (Lanes x) noexcept
    {
        Lanes e, f, hfsq, sTerm;
        logParts (x, e, f, hfsq, sTerm);
        const Lanes logM = f - (hfsq - sTerm);
        // The small terms are added first and the exact product e log10Of2Hi last. For x = 1000, e
        // is 10 and m is 0.9766, so 3.0103 - 0.0103 gives 3.
        return e * log10Of2Hi + (e * log10Of2Lo + invLn10 * logM);
    }

    SORBANE_ALWAYS_INLINE Lanes expLanes (Lanes x) noexcept
    {
        // The low bits of kd hold the integer nearest to x / ln 2. For x = 1 that is k = 1, the
        // reduced argument is 0.3069, and 2 e^0.3069 = 2.718.
        const Lanes kd = x * invLn2 + roundingShift;
        const Bits kBits = bitsOf (kd);
        const Lanes k = kd - roundingShift;
        return expReduced (x - k * ln2Hi, k * ln2Lo, kBits);
    }

    SORBANE_ALWAYS_INLINE Lanes exp10Lanes (Lanes y) noexcept
    {
        // y ln 10 = p + tail exactly enough: Dekker's product of y and the
        // double ln 10, plus y times what that double misses.
        const Lanes p = y * ln10;
        // Splits y into two halves short enough that their products with the halves of ln 10 are
        // exact, so the tail recovers the rounding error of p. Near y = 300, p is about 691 and
        // that error can reach 5.7e-14, which would pass into the result as a relative error some
        // 256 times the spacing of doubles at 1. The operations must run in the written order.
        const Lanes yc = y * splitter;
        const Lanes yh = yc - (yc - y), yl = y - yh;
        constexpr double lc = ln10 * splitter;
        constexpr double lh = lc - (lc - ln10), ll = ln10 - lh;
        const Lanes tail = (((yh * lh - p) + yh * ll + yl * lh) + yl * ll) + y * ln10Tail;

        const Lanes kd = p * invLn2 + roundingShift;
        const Bits kBits = bitsOf (kd);
        const Lanes k = kd - roundingShift;
        // The tail belongs to the argument, but expReduced() subtracts its second parameter, so
        // the tail goes in with a minus sign.
        return expReduced (p - k * ln2Hi, k * ln2Lo - tail, kBits);
    }

    using Mask = std::int64_t __attribute__ ((vector_size (32), aligned (8)));

    // A comparison sets a lane of the mask to all ones or all zeros, so this picks whole doubles.
    // Both candidates are computed beforehand; an infinity or NaN in the one not picked has no
    // effect.
    SORBANE_ALWAYS_INLINE Lanes choose (Mask m, Lanes a, Lanes b) noexcept
    {
        Bits mb;
        std::memcpy (&mb, &m, sizeof (mb));
        return lanesOf ((mb & bitsOf (a)) | (~mb & bitsOf (b)));
    }

    SORBANE_ALWAYS_INLINE Lanes magnitude (Lanes v) noexcept
    {
        return lanesOf (bitsOf (v) & 0x7fffffffffffffffull);
    }

    // atan t for 0 < t: the reduction picks one of five ranges by t, as
    // fdlibm's branches do, and every lane takes the form with the split
    // breakpoint value (0 and 0 for the range that needs none: the same bits).
    SORBANE_ALWAYS_INLINE Lanes atanLanes (Lanes t) noexcept
    {
        // The masks are nested, a lane below 0.4375 being set in all four, so the chains below
        // must test them in ascending order for the first match to win.
        const Mask r0 = t < 0.4375, r1 = t < 0.6875, r2 = t < 1.1875, r3 = t < 2.4375;
        const Lanes one = splat (1.0);
        // Uses atan t = atan b + atan ((t - b) / (1 + b t)) with b = 0.5, 1, 1.5 or, in the limit,
        // infinity. For t = 2, b is 1.5: 0.5 / 4 = 0.125, and 0.9828 + atan 0.125 = 1.1071.
        // Numerator and denominator are chosen separately, so one division serves all ranges.
        const Lanes num =
            choose (r0, t, choose (r1, 2.0 * t - 1.0, choose (r2, t - 1.0, choose (r3, t - 1.5, splat (-1.0)))));
        const Lanes den = choose (r0, one, choose (r1, 2.0 + t, choose (r2, t + 1.0, choose (r3, 1.0 + 1.5 * t, t))));
        const Lanes hi = choose (r0, splat (0.0),
            choose (r1, splat (atanHi[0]),
                choose (r2, splat (atanHi[1]), choose (r3, splat (atanHi[2]), splat (atanHi[3])))));
        const Lanes lo = choose (r0, splat (0.0),
            choose (r1, splat (atanLo[0]),
                choose (r2, splat (atanLo[1]), choose (r3, splat (atanLo[2]), splat (atanLo[3])))));
        // After the reduction |x| stays below 0.4375 in every range, which the polynomial relies
        // on.
        const Lanes x = num / den;
        const Lanes z = x * x;
        const Lanes w = z * z;
        const Lanes sOdd = z * (aT0 + w * (aT2 + w * (aT4 + w * (aT6 + w * (aT8 + w * aT10)))));
        const Lanes sEven = w * (aT1 + w * (aT3 + w * (aT5 + w * (aT7 + w * aT9))));
        return hi - ((x * (sOdd + sEven) - lo) - x);
    }

    // atan2 for finite, non-zero y and x whose ratio lies within 2^+-60.
    SORBANE_ALWAYS_INLINE Lanes atan2Lanes (Lanes y, Lanes x) noexcept
    {
        const Lanes z = atanLanes (magnitude (y) / magnitude (x));
        // A negative x mirrors the first-quadrant angle to pi - z, with piLo making up for what
        // piHi misses. The result is still positive here, so the sign of y can simply be set on
        // top: y = x = -1 gives pi/4, then 3 pi/4, then -3 pi/4.
        const Lanes folded = choose (x < 0.0, piHi - (z - piLo), z);
        return lanesOf (bitsOf (folded) | (bitsOf (y) & 0x8000000000000000ull));
    }

    // Zeros, subnormals and infinities fail the bounds, and a NaN fails every comparison. The two
    // products with span bound the ratio from both sides without dividing.
    SORBANE_ALWAYS_INLINE bool atan2InRange (Lanes y, Lanes x) noexcept
    {
        const Lanes ay = magnitude (y), ax = magnitude (x);
        constexpr double span = 8.673617379884035e-19; // 2^-60
        const auto ok = (ax <= 1.7976931348623157e308) & (ay <= 1.7976931348623157e308) & (ay * span < ax)
                        & (ax * span < ay) & (ax >= 2.2250738585072014e-308) & (ay >= 2.2250738585072014e-308);
        return ok[0] && ok[1] && ok[2] && ok[3];
    }

    // sin and cos of x0 + x1 with |x0 + x1| <= pi/4 (x1 the tail of the reduction).
    SORBANE_ALWAYS_INLINE Lanes kernelSin (Lanes x, Lanes tail) noexcept
    {
        const Lanes z = x * x;
        const Lanes w = z * z;
        const Lanes r = s2 + z * (s3 + z * s4) + z * w * (s5 + z * s6);
        const Lanes v = z * x;
        // The tail counts through the first terms of cos x, as tail (1 - x^2 / 2); the leading x
        // is added last so that the corrections keep their low bits.
        return x - ((z * (0.5 * tail - v * r) - tail) - v * s1);
    }

    SORBANE_ALWAYS_INLINE Lanes kernelCos (Lanes x, Lanes tail) noexcept
    {
        const Lanes z = x * x;
        Lanes w = z * z;
        const Lanes r = z * (c1 + z * (c2 + z * c3)) + w * w * (c4 + z * (c5 + z * c6));
        const Lanes hz = 0.5 * z;
        w = 1.0 - hz;
        // (1 - w) - hz is the part of hz lost when w was rounded, and -x tail is the first-order
        // effect of the tail on the cosine.
        return w + (((1.0 - w) - hz) + (z * r - x * tail));
    }

    SORBANE_ALWAYS_INLINE Bits exponentOf (Lanes v) noexcept
    {
        return (bitsOf (v) >> 52) & 0x7ffull;
    }

    // x - n pi/2 as a double-double, refined where the first parts cancel
    // (fdlibm's medium reduction, its conditions taken lane by lane).
    SORBANE_ALWAYS_INLINE void reduceLanes (Lanes x, Lanes& y0, Lanes& y1, Bits& n) noexcept
    {
        const Lanes kd = x * invPio2 + roundingShift;
        // The low two bits are the quadrant, for negative multiples too, because the integer sits
        // there in two's complement.
        n = bitsOf (kd);
        const Lanes fn = kd - roundingShift;
        Lanes r = x - fn * pio2_1;
        Lanes w = fn * pio2_1t;
        const Bits j = exponentOf (x);
        y0 = r - w;
        // An exponent more than 16 below that of x means that many leading bits cancelled, so the
        // first part of pi/2 is no longer precise enough and the next is subtracted. Lanes that
        // need no refinement keep their r and w, and recomputing y0 from them changes nothing.
        const Mask second = j > exponentOf (y0) + 16;
        {
            const Lanes t = r;
            const Lanes w2 = fn * pio2_2;
            const Lanes r2 = t - w2;
            // (t - r2) - w2 is the rounding error of r2; taking it into the tail keeps r and w
            // together as accurate as the constants.
            const Lanes w2t = fn * pio2_2t - ((t - r2) - w2);
            r = choose (second, r2, r);
            w = choose (second, w2t, w);
            y0 = r - w;
        }
        const Mask third = second & (j > exponentOf (y0) + 49);
        {
            const Lanes t = r;
            const Lanes w3 = fn * pio2_3;
            const Lanes r3 = t - w3;
            const Lanes w3t = fn * pio2_3t - ((t - r3) - w3);
            r = choose (third, r3, r);
            w = choose (third, w3t, w);
            y0 = r - w;
        }
        // What y0 lost by rounding; the sine and cosine kernels take it as their tail.
        y1 = (r - y0) - w;
    }

    SORBANE_ALWAYS_INLINE void sinCosLanes (Lanes x, Lanes& sine, Lanes& cosine) noexcept
    {
        Lanes y0, y1;
        Bits n;
        reduceLanes (x, y0, y1, n);
        const Lanes ks = kernelSin (y0, y1), kc = kernelCos (y0, y1);
        // An odd n swaps sine and cosine. For x = 3, n is 2 and the remainder -0.1416: no swap,
        // both signs flip, giving 0.1411 and -0.9900.
        const Mask odd = (n & 1ull) != 0;
        const Lanes s = choose (odd, kc, ks), c = choose (odd, ks, kc);
        // Quadrants 2 and 3 negate the sine, 1 and 2 the cosine.
        sine = lanesOf (bitsOf (s) ^ ((n & 2ull) << 62));
        // The shift by 62 moves bit 1 to the sign bit. Adding 1 to n first sets that bit for
        // quadrants 1 and 2 instead of 2 and 3.
        cosine = lanesOf (bitsOf (c) ^ (((n + 1ull) & 2ull) << 62));
    }

    // Lanes whose input the fast form handles.
    SORBANE_ALWAYS_INLINE bool allNormalPositive (Lanes x) noexcept
    {
        // A subnormal has no implicit leading one, so logParts() would misread its exponent; zero,
        // negative values, infinity and NaN fail here as well.
        const auto ok = (x >= 2.2250738585072014e-308) & (x <= 1.7976931348623157e308);
        return ok[0] && ok[1] && ok[2] && ok[3];
    }

    SORBANE_ALWAYS_INLINE bool allWithin (Lanes x, double limit) noexcept
    {
        const auto ok = (x >= -limit) & (x <= limit);
        return ok[0] && ok[1] && ok[2] && ok[3];
    }

    SORBANE_ALWAYS_INLINE void store (double* p, Lanes v) noexcept { std::memcpy (p, &v, sizeof (v)); }

    enum class Function
    {
        log10,
        exp,
        exp10
    };

    // Four values through the lanes, or through the library where a lane is out of the lanes' range.
    template <Function function>
    SORBANE_ALWAYS_INLINE void runFour (const double* x, double* out) noexcept
    {
        // All four inputs are loaded before anything is stored, so x and out may be the same
        // array, as the padded tail uses it.
        const Lanes v = lanesAt (x);
        if constexpr (function == Function::log10)
        {
            if (allNormalPositive (v))
                return store (out, log10Lanes (v));
        }
        else if constexpr (function == Function::exp)
        {
            // At 700 the scaling exponent is 1010, so adding it to the exponent field of a value
            // near 1 cannot leave the normal range. The bound of 300 for exp10 gives 997.
            if (allWithin (v, 700.0))
                return store (out, expLanes (v));
        }
        else
        {
            if (allWithin (v, 300.0))
                return store (out, exp10Lanes (v));
        }
        // One input out of range sends its three neighbours here too, so the last bits of a result
        // can depend on the values it is grouped with.
        for (std::size_t j = 0; j < 4; ++j)
            out[j] = function == Function::log10 ? std::log10 (x[j])
                     : function == Function::exp ? std::exp (x[j])
                                                 : std::pow (10.0, x[j]);
    }

    template <Function function>
    SORBANE_ALWAYS_INLINE void runInline (const double* x, double* out, std::size_t count) noexcept
    {
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            runFour<function> (x + i, out + i);
        // The tail goes through the lanes too, padded with a harmless value.
        if (i < count)
        {
            // 1 passes the range check of all three functions, so the padding never forces the
            // library path; 0 would fail that of log10. Ten values make two full groups and a tail
            // of two.
            double padded[4] = { 1.0, 1.0, 1.0, 1.0 };
            for (std::size_t j = i; j < count; ++j)
                padded[j - i] = x[j];
            runFour<function> (padded, padded);
            for (std::size_t j = i; j < count; ++j)
                out[j] = padded[j - i];
        }
    }

    using Runner = void (*) (const double*, double*, std::size_t) noexcept;

    template <Function function> void runBaseline (const double* x, double* out, std::size_t count) noexcept
    {
        runInline<function> (x, out, count);
    }
#if SORBANE_WIDE_VECTORS
    // Carries the same inlined body as runBaseline() under the wide target, so it may be entered
    // only after wideVectorsAvailable() has agreed.
    template <Function function>
    SORBANE_WIDE_TARGET void runWide (const double* x, double* out, std::size_t count) noexcept
    {
        runInline<function> (x, out, count);
    }
#endif

    template <Function function> void run (const double* x, double* out, std::size_t count) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return runWide<function> (x, out, count);
#endif
        runBaseline<function> (x, out, count);
    }
#else
    // Without vector types the standard library is the whole story.
    enum class Function
    {
        log10,
        exp,
        exp10
    };

    // Keeps the name and signature of the vector version, so log10, exp and exp10 below need no
    // switch of their own.
    template <Function function> void run (const double* x, double* out, std::size_t count) noexcept
    {
        for (std::size_t j = 0; j < count; ++j)
            out[j] = function == Function::log10 ? std::log10 (x[j])
                     : function == Function::exp ? std::exp (x[j])
                                                 : std::pow (10.0, x[j]);
    }
#endif

#if SORBANE_HAS_LANES
    SORBANE_ALWAYS_INLINE void atan2Four (const double* y, const double* x, double* out) noexcept
    {
        const Lanes vy = lanesAt (y), vx = lanesAt (x);
        if (atan2InRange (vy, vx))
            return store (out, atan2Lanes (vy, vx));
        // Takes over for zeros, infinities, NaN and extreme ratios, with the library's results for
        // them.
        for (std::size_t j = 0; j < 4; ++j)
            out[j] = std::atan2 (y[j], x[j]);
    }

    SORBANE_ALWAYS_INLINE void sinCosFour (const double* x, double* sines, double* cosines) noexcept
    {
        const Lanes v = lanesAt (x);
        if (allWithin (v, reductionLimit))
        {
            Lanes s, c;
            sinCosLanes (v, s, c);
            store (sines, s);
            store (cosines, c);
            return;
        }
        for (std::size_t j = 0; j < 4; ++j)
        {
            // The sine is written before x is read again for the cosine, so sines must not be the
            // same array as x.
            sines[j] = std::sin (x[j]);
            cosines[j] = std::cos (x[j]);
        }
    }

    SORBANE_ALWAYS_INLINE void atan2Inline (const double* y, const double* x, double* out, std::size_t count) noexcept
    {
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            atan2Four (y + i, x + i, out + i);
        if (i < count)
        {
            // Pairs of 1 and 1 have the ratio 1, inside the range of the vector path, so a short
            // tail is judged by its real values alone.
            double py[4] = { 1.0, 1.0, 1.0, 1.0 }, px[4] = { 1.0, 1.0, 1.0, 1.0 }, po[4];
            for (std::size_t j = i; j < count; ++j)
            {
                py[j - i] = y[j];
                px[j - i] = x[j];
            }
            atan2Four (py, px, po);
            for (std::size_t j = i; j < count; ++j)
                out[j] = po[j - i];
        }
    }

    SORBANE_ALWAYS_INLINE void sinCosInline (
        const double* x, double* sines, double* cosines, std::size_t count) noexcept
    {
        std::size_t i = 0;
        for (; i + 4 <= count; i += 4)
            sinCosFour (x + i, sines + i, cosines + i);
        if (i < count)
        {
            double px[4] = { 0.0, 0.0, 0.0, 0.0 }, ps[4], pc[4];
            for (std::size_t j = i; j < count; ++j)
                px[j - i] = x[j];
            sinCosFour (px, ps, pc);
            for (std::size_t j = i; j < count; ++j)
            {
                sines[j] = ps[j - i];
                cosines[j] = pc[j - i];
            }
        }
    }

    void atan2Baseline (const double* y, const double* x, double* out, std::size_t count) noexcept
    {
        atan2Inline (y, x, out, count);
    }
    void sinCosBaseline (const double* x, double* sines, double* cosines, std::size_t count) noexcept
    {
        sinCosInline (x, sines, cosines, count);
    }
#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void atan2Wide (const double* y, const double* x, double* out, std::size_t count) noexcept
    {
        atan2Inline (y, x, out, count);
    }
    SORBANE_WIDE_TARGET void sinCosWide (const double* x, double* sines, double* cosines, std::size_t count) noexcept
    {
        sinCosInline (x, sines, cosines, count);
    }
#endif
#endif
} // namespace

// Takes y before x, as std::atan2 does; a count of 0 writes nothing.
void atan2 (const double* y, const double* x, double* out, std::size_t count) noexcept
{
#if SORBANE_HAS_LANES
#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
        return atan2Wide (y, x, out, count);
#endif
    atan2Baseline (y, x, out, count);
#else
    for (std::size_t j = 0; j < count; ++j)
        out[j] = std::atan2 (y[j], x[j]);
#endif
}

void sinCos (const double* x, double* sines, double* cosines, std::size_t count) noexcept
{
#if SORBANE_HAS_LANES
#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
        return sinCosWide (x, sines, cosines, count);
#endif
    sinCosBaseline (x, sines, cosines, count);
#else
    for (std::size_t j = 0; j < count; ++j)
    {
        sines[j] = std::sin (x[j]);
        cosines[j] = std::cos (x[j]);
    }
#endif
}

// Zero gives minus infinity and a negative value NaN, both from the library path.
void log10 (const double* x, double* out, std::size_t count) noexcept
{
    run<Function::log10> (x, out, count);
}

// Inputs beyond 700 in magnitude go to std::exp, which handles overflow to infinity and the fade
// through subnormals to 0.
void exp (const double* x, double* out, std::size_t count) noexcept
{
    run<Function::exp> (x, out, count);
}

void exp10 (const double* y, double* out, std::size_t count) noexcept
{
    run<Function::exp10> (y, out, count);
}

} // namespace velmora::sorbane::vectorMath
