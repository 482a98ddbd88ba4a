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
    constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52: adding it rounds to an integer
    constexpr double splitter = 134217729.0;            // 2^27 + 1, splits a double into two halves

#if SORBANE_HAS_LANES
    using Lanes = Lanes4;
    using Bits = std::uint64_t __attribute__ ((vector_size (32), aligned (8)));

    SORBANE_ALWAYS_INLINE Lanes splat (double v) noexcept { return Lanes { v, v, v, v }; }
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
        const Bits exponent = biased >> 52; // e + 1024
        const Lanes m = lanesOf (bits - (exponent << 52) + (1024ull << 52));
        e = lanesOf (exponent | 0x4330000000000000ull) - splat (4503599627370496.0 + 1024.0);
        f = m - 1.0;
        const Lanes s = f / (2.0 + f);
        const Lanes z = s * s;
        const Lanes w = z * z;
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
        const Lanes y = 1.0 - ((lo - (r * c) / (2.0 - c)) - hi);
        // kBits holds 1.5 x 2^52 + k; its low bits are k in two's complement.
        return lanesOf (bitsOf (y) + ((kBits - 0x4338000000000000ull) << 52));
    }

    SORBANE_ALWAYS_INLINE Lanes log10Lanes (Lanes x) noexcept
    {
        Lanes e, f, hfsq, sTerm;
        logParts (x, e, f, hfsq, sTerm);
        const Lanes logM = f - (hfsq - sTerm);
        return e * log10Of2Hi + (e * log10Of2Lo + invLn10 * logM);
    }

    SORBANE_ALWAYS_INLINE Lanes expLanes (Lanes x) noexcept
    {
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
        const Lanes yc = y * splitter;
        const Lanes yh = yc - (yc - y), yl = y - yh;
        constexpr double lc = ln10 * splitter;
        constexpr double lh = lc - (lc - ln10), ll = ln10 - lh;
        const Lanes tail = (((yh * lh - p) + yh * ll + yl * lh) + yl * ll) + y * ln10Tail;

        const Lanes kd = p * invLn2 + roundingShift;
        const Bits kBits = bitsOf (kd);
        const Lanes k = kd - roundingShift;
        return expReduced (p - k * ln2Hi, k * ln2Lo - tail, kBits);
    }

    // Lanes whose input the fast form handles.
    SORBANE_ALWAYS_INLINE bool allNormalPositive (Lanes x) noexcept
    {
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
        const Lanes v = lanesAt (x);
        if constexpr (function == Function::log10)
        {
            if (allNormalPositive (v))
                return store (out, log10Lanes (v));
        }
        else if constexpr (function == Function::exp)
        {
            if (allWithin (v, 700.0))
                return store (out, expLanes (v));
        }
        else
        {
            if (allWithin (v, 300.0))
                return store (out, exp10Lanes (v));
        }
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

    template <Function function> void run (const double* x, double* out, std::size_t count) noexcept
    {
        for (std::size_t j = 0; j < count; ++j)
            out[j] = function == Function::log10 ? std::log10 (x[j])
                     : function == Function::exp ? std::exp (x[j])
                                                 : std::pow (10.0, x[j]);
    }
#endif
} // namespace

void log10 (const double* x, double* out, std::size_t count) noexcept
{
    run<Function::log10> (x, out, count);
}

void exp (const double* x, double* out, std::size_t count) noexcept
{
    run<Function::exp> (x, out, count);
}

void exp10 (const double* y, double* out, std::size_t count) noexcept
{
    run<Function::exp10> (y, out, count);
}

} // namespace velmora::sorbane::vectorMath
