// The engine's vector logarithm and exponentials against the standard
// library: an ulp bound over the ranges the hop uses and far beyond, the
// exact standard result wherever the fast form hands over, and any count
// (the tail after the last group of four) in place.

#include "engine/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
// Distance in representable doubles (both finite, same sign region).
std::int64_t ulpDistance (double a, double b)
{
    // The bits of a non-negative double, read as an integer, already rise with its value, but
    // those of a negative double run the other way. Subtracting from the smallest integer turns
    // them round, so neighbouring doubles differ by one across the whole line. Both zeros map to
    // 0, which means a distance of 0 does not prove that the signs agree.
    const auto ordered = [] (double x)
    {
        std::int64_t i;
        // Copying the bytes is the defined way to read a double's bits; a pointer cast would break
        // the aliasing rules.
        std::memcpy (&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

// Picks the vector function in apply and its reference in standard. The two must stay paired, and
// both let their last branch stand for exp10, so a further kind needs a branch of its own in each.
enum class Kind
{
    log10,
    exp,
    exp10
};

void apply (Kind kind, const double* x, double* out, std::size_t count)
{
    if (kind == Kind::log10)
        vectorMath::log10 (x, out, count);
    else if (kind == Kind::exp)
        vectorMath::exp (x, out, count);
    else
        vectorMath::exp10 (x, out, count);
}

// The C++ library has no exp10, so the reference for it is pow with base 10.
double standard (Kind kind, double x)
{
    return kind == Kind::log10 ? std::log10 (x) : kind == Kind::exp ? std::exp (x) : std::pow (10.0, x);
}
} // namespace

// Each case fills an array with random inputs from its range, runs the vector form once over all
// of it and keeps only the largest distance from the reference. The size, 200003, is 50000 groups
// of four and a remainder of three, so the tail is measured too.
TEST (VectorMath, StaysWithinTwoUlpOfTheStandardLibrary)
{
    const struct
    {
        const char* name;
        Kind kind;
        double lo, hi;
        bool logUniform;
        std::int64_t bound;
    } cases[] = {
        { "envelopes 1e-12..10", Kind::log10, 1e-12, 10.0, true, 2 },
        { "gain targets 1e-6..1", Kind::log10, 1e-6, 1.0, true, 2 },
        { "every normal magnitude", Kind::log10, 1e-307, 1e307, true, 2 },
        { "state scales", Kind::exp, -1.0, 1.0, false, 1 },
        { "wide exponentials", Kind::exp, -700.0, 700.0, false, 1 },
        { "bell amplitudes and gain targets", Kind::exp10, -8.0, 8.0, false, 1 },
        { "wide powers of ten", Kind::exp10, -300.0, 300.0, false, 1 },
    };
    // The fixed seed makes a failure repeatable. The cases share one generator, so adding or
    // reordering them changes the inputs of those that follow.
    std::mt19937_64 random (17);
    for (const auto& c : cases)
    {
        // For log-uniform cases the draw is made on the natural logarithm and mapped back by exp
        // below. The range 1e-12 to 10 becomes about -27.6 to 2.3, which gives each decade an
        // equal share; a plain uniform draw would put about nine tenths of the values between 1
        // and 10.
        std::uniform_real_distribution<double> draw (c.logUniform ? std::log (c.lo) : c.lo,
            c.logUniform ? std::log (c.hi) : c.hi);
        std::vector<double> x (200003), y (x.size());
        for (auto& v : x)
            v = c.logUniform ? std::exp (draw (random)) : draw (random);
        apply (c.kind, x.data(), y.data(), x.size());
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
            worst = std::max (worst, ulpDistance (y[i], standard (c.kind, x[i])));
        EXPECT_LE (worst, c.bound) << c.name;
    }
}

// Compares for equality instead of within an ulp bound. The inputs cover zeros, a negative, a
// subnormal, infinities and NaN, as well as exponents whose results overflow, underflow or come
// close to it.
TEST (VectorMath, ExactWhereTheResultIsExactAndStandardOutsideTheFastRange)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        Kind kind;
        double input;
    } cases[] = {
        // Exact results the fast form must hit.
        { Kind::log10, 1.0 }, { Kind::log10, 10.0 }, { Kind::log10, 100.0 }, { Kind::exp, 0.0 },
        { Kind::exp10, 0.0 }, { Kind::exp10, 1.0 }, { Kind::exp10, 2.0 },
        // Handed over to the standard library.
        { Kind::log10, 0.0 }, { Kind::log10, -0.0 }, { Kind::log10, -1.0 }, { Kind::log10, 1e-310 },
        { Kind::log10, inf }, { Kind::log10, nan }, { Kind::exp, 709.5 }, { Kind::exp, -745.0 },
        { Kind::exp, -800.0 }, { Kind::exp, 800.0 }, { Kind::exp, inf }, { Kind::exp, -inf }, { Kind::exp, nan },
        { Kind::exp10, 300.5 }, { Kind::exp10, -320.0 }, { Kind::exp10, 400.0 }, { Kind::exp10, inf },
        { Kind::exp10, -inf }, { Kind::exp10, nan },
    };
    for (const auto& c : cases)
    {
        // The value alone among ordinary ones, as the hand-over goes by groups of four.
        const double ordinary = c.kind == Kind::log10 ? 1.0 : 0.0;
        std::vector<double> x { ordinary, c.input, ordinary, ordinary }, y (4);
        apply (c.kind, x.data(), y.data(), 4);
        // NaN compares unequal even to itself, so an expected NaN needs its own check.
        const double expected = standard (c.kind, c.input);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (y[1])) << c.input;
        else
            EXPECT_EQ (y[1], expected) << c.input;
        // A neighbour in the same group must still get its own result, 0 for log10 of 1 and 1 for
        // either exponential of 0, whichever path the group took.
        EXPECT_EQ (y[0], standard (c.kind, ordinary));
    }
}

// Counts 0 to 9 cover the empty call, tails of one to three with no full group before them, and
// one or two full groups with and without a tail.
TEST (VectorMath, AnyCountInPlace)
{
    for (std::size_t count = 0; count <= 9; ++count)
    {
        std::vector<double> x (count), y (count);
        for (std::size_t i = 0; i < count; ++i)
            x[i] = 0.5 + static_cast<double> (i);
        // The call overwrites its input, so x keeps the original values for the reference and y is
        // filled again before the second function.
        y = x;
        vectorMath::log10 (y.data(), y.data(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_LE (ulpDistance (y[i], std::log10 (x[i])), 2) << count << " " << i;
        y = x;
        vectorMath::exp10 (y.data(), y.data(), count);
        for (std::size_t i = 0; i < count; ++i)
            EXPECT_LE (ulpDistance (y[i], std::pow (10.0, x[i])), 1) << count << " " << i;
    }
}

namespace
{
// Draws magnitudes log-uniformly between 2^-span and 2^span, with either sign.
double signedMagnitude (std::mt19937_64& random, double span)
{
    std::uniform_real_distribution<double> exponent (-span, span);
    std::bernoulli_distribution negative (0.5);
    return (negative (random) ? -1.0 : 1.0) * std::exp2 (exponent (random));
}

// Stricter than ==, which treats 0.0 and -0.0 as equal, and looser for NaN, where any NaN matches
// any other.
bool sameValue (double a, double b)
{
    return std::isnan (a) ? std::isnan (b) : (a == b && std::signbit (a) == std::signbit (b));
}
} // namespace

TEST (VectorMath, ArctangentOfAQuotientStaysWithinTwoUlpInEveryQuadrant)
{
    std::mt19937_64 random (23);
    const struct
    {
        const char* name;
        std::function<void (double&, double&)> draw;
    } cases[] = {
        // The tracker's lag sums: comparable parts, any direction.
        { "ratios within 2^+-3",
            [&] (double& y, double& x)
            {
                y = signedMagnitude (random, 3.0);
                x = signedMagnitude (random, 3.0);
            } },
        // Up to the ratio where the library's own shortcut starts.
        { "ratios within 2^+-55",
            [&] (double& y, double& x)
            {
                y = signedMagnitude (random, 40.0);
                x = y * signedMagnitude (random, 15.0);
            } },
        { "tiny and huge pairs",
            [&] (double& y, double& x)
            {
                // One scale multiplies both parts, so the quotient stays within 2^+-8 while the
                // parts reach 2^+-1004. Both remain normal doubles, but their squares or product
                // could overflow or vanish.
                const double s = std::exp2 (std::uniform_real_distribution<double> (-1000.0, 1000.0) (random));
                y = s * signedMagnitude (random, 4.0);
                x = s * signedMagnitude (random, 4.0);
            } },
        // Each edge of the reduction ranges of |y / x|, from both sides.
        { "range edges",
            [&] (double& y, double& x)
            {
                const double edges[] = { 0.4375, 0.6875, 1.1875, 2.4375 };
                const double edge = edges[std::uniform_int_distribution<int> (0, 3) (random)];
                x = signedMagnitude (random, 10.0);
                // The random factor moves the quotient by at most 1e-14 of itself, a few dozen
                // representable values to either side of the edge. The second draw supplies only a
                // sign. Multiplying by the magnitude of x keeps that sign, so y and x vary
                // independently and all four quadrants occur. With edge 0.4375 and x = -2, y is
                // close to 0.875 or -0.875.
                y = std::copysign (edge * (1.0 + std::uniform_real_distribution<double> (-1e-14, 1e-14) (random)),
                        std::uniform_real_distribution<double> (-1.0, 1.0) (random))
                    * std::abs (x);
            } },
    };
    for (const auto& c : cases)
    {
        std::vector<double> y (100003), x (y.size()), out (y.size());
        for (std::size_t i = 0; i < y.size(); ++i)
            c.draw (y[i], x[i]);
        vectorMath::atan2 (y.data(), x.data(), out.data(), y.size());
        std::int64_t worst = 0;
        for (std::size_t i = 0; i < y.size(); ++i)
            worst = std::max (worst, ulpDistance (out[i], std::atan2 (y[i], x[i])));
        EXPECT_LE (worst, 2) << c.name;
    }
}

// Sine and cosine are judged separately, because near a multiple of pi/2 one of them is almost
// zero. There a tiny absolute error in the reduced angle becomes many ulp.
TEST (VectorMath, SineAndCosineStayWithinTwoUlpUpToTheReductionLimit)
{
    std::mt19937_64 random (29);
    const double halfPi = std::numbers::pi / 2.0;
    const struct
    {
        const char* name;
        std::function<double()> draw;
    } cases[] = {
        { "no reduction", [&] { return std::uniform_real_distribution<double> (-0.785, 0.785) (random); } },
        { "a few turns", [&] { return std::uniform_real_distribution<double> (-20.0, 20.0) (random); } },
        // An accumulated phase after long runs of a low tone.
        { "up to 1.6e6", [&] { return std::uniform_real_distribution<double> (-1.6e6, 1.6e6) (random); } },
        // Where the reduction cancels most: next to multiples of pi / 2.
        { "next to multiples of pi/2",
            [&]
            {
                // A whole k of at most a million keeps the angle below about 1.571e6, inside the
                // range of the case above.
                const double k = std::floor (std::uniform_real_distribution<double> (-1.0e6, 1.0e6) (random));
                double v = k * halfPi;
                // Counts towards zero from either side, moving v by one representable double each
                // time: -2 gives two steps down, and 0 leaves the rounded product as it is.
                for (int steps = std::uniform_int_distribution<int> (-3, 3) (random); steps != 0;
                     steps += steps > 0 ? -1 : 1)
                    v = std::nextafter (v, steps > 0 ? 1e300 : -1e300);
                return v;
            } },
    };
    for (const auto& c : cases)
    {
        std::vector<double> x (100003), s (x.size()), co (x.size());
        for (auto& v : x)
            v = c.draw();
        vectorMath::sinCos (x.data(), s.data(), co.data(), x.size());
        std::int64_t worstSine = 0, worstCosine = 0;
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            worstSine = std::max (worstSine, ulpDistance (s[i], std::sin (x[i])));
            worstCosine = std::max (worstCosine, ulpDistance (co[i], std::cos (x[i])));
        }
        EXPECT_LE (worstSine, 2) << c.name;
        EXPECT_LE (worstCosine, 2) << c.name;
    }
}

TEST (VectorMath, ArctangentAndSineCosineHandOverWhatTheFastFormDoesNotCover)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    // Each row is y, then x, the argument order of atan2. The signs of zeros matter: 0.0 over -1.0
    // gives pi, while -0.0 over -1.0 gives -pi.
    const double pairs[][2] = {
        { 0.0, 1.0 },
        { -0.0, 1.0 },
        { 0.0, -1.0 },
        { -0.0, -1.0 },
        { 1.0, 0.0 },
        { -1.0, -0.0 },
        { 0.0, 0.0 },
        { 0.0, -0.0 },
        { -0.0, -0.0 },
        { 1e-310, 1.0 },
        { 1.0, 1e-310 },
        { 1.0, 1e30 },
        { -1e30, 1.0 },
        { 1.0, -1e30 },
        { inf, 1.0 },
        { 1.0, -inf },
        { inf, -inf },
        { nan, 1.0 },
        { 1.0, nan },
    };
    for (const auto& p : pairs)
    {
        // The value alone among ordinary ones, as the hand-over goes by groups of four.
        const double y[4] = { 1.0, p[0], 1.0, 1.0 }, x[4] = { 2.0, p[1], 2.0, 2.0 };
        double out[4];
        vectorMath::atan2 (y, x, out, 4);
        EXPECT_TRUE (sameValue (out[1], std::atan2 (p[0], p[1]))) << p[0] << ", " << p[1] << ": " << out[1];
        EXPECT_LE (ulpDistance (out[0], std::atan2 (1.0, 2.0)), 2);
    }

    // The first value lies just past the 1.6e6 up to which the previous test allows two ulp; from
    // here on the result must equal the library's. The sine and cosine of an infinity are NaN,
    // which sameValue accepts.
    for (const double v : { 1.7e6, -3.0e7, 1.0e22, 1.0e300, inf, -inf, nan })
    {
        const double x[4] = { 0.5, v, 0.5, 0.5 };
        double s[4], c[4];
        vectorMath::sinCos (x, s, c, 4);
        EXPECT_TRUE (sameValue (s[1], std::sin (v))) << v;
        EXPECT_TRUE (sameValue (c[1], std::cos (v))) << v;
    }
    // Exact where the result is: sin 0 keeps its sign, cos 0 is 1.
    const double zeros[4] = { 0.0, -0.0, 0.0, -0.0 };
    double s[4], c[4];
    vectorMath::sinCos (zeros, s, c, 4);
    for (int i = 0; i < 4; ++i)
    {
        // EXPECT_EQ would let a lost minus sign through, since -0.0 == 0.0.
        EXPECT_TRUE (sameValue (s[i], zeros[i]));
        EXPECT_EQ (c[i], 1.0);
    }
}

TEST (VectorMath, ArctangentAndSineCosineTakeAnyCount)
{
    for (std::size_t count = 0; count <= 9; ++count)
    {
        std::vector<double> y (count), x (count), out (count), s (count), c (count);
        for (std::size_t i = 0; i < count; ++i)
        {
            // Over the nine steps y climbs from -1.0 to 1.4 while x falls from 1.0 to -0.6, so the
            // direction passes through three quadrants. At i = 5 x is exactly zero, which puts a
            // pi/2 result among ordinary ones.
            y[i] = 0.3 * static_cast<double> (i) - 1.0;
            x[i] = 1.0 - 0.2 * static_cast<double> (i);
        }
        vectorMath::atan2 (y.data(), x.data(), out.data(), count);
        // The y values serve a second time, now as angles.
        vectorMath::sinCos (y.data(), s.data(), c.data(), count);
        for (std::size_t i = 0; i < count; ++i)
        {
            EXPECT_LE (ulpDistance (out[i], std::atan2 (y[i], x[i])), 2) << count << " " << i;
            EXPECT_LE (ulpDistance (s[i], std::sin (y[i])), 2) << count << " " << i;
            EXPECT_LE (ulpDistance (c[i], std::cos (y[i])), 2) << count << " " << i;
        }
    }
}
