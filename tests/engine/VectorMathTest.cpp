// The engine's vector logarithm and exponentials against the standard
// library: an ulp bound over the ranges the hop uses and far beyond, the
// exact standard result wherever the fast form hands over, and any count
// (the tail after the last group of four) in place.

#include "engine/VectorMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
// Distance in representable doubles (both finite, same sign region).
std::int64_t ulpDistance (double a, double b)
{
    const auto ordered = [] (double x)
    {
        std::int64_t i;
        std::memcpy (&i, &x, sizeof i);
        return i < 0 ? std::numeric_limits<std::int64_t>::min() - i : i;
    };
    const std::int64_t d = ordered (a) - ordered (b);
    return d < 0 ? -d : d;
}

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

double standard (Kind kind, double x)
{
    return kind == Kind::log10 ? std::log10 (x) : kind == Kind::exp ? std::exp (x) : std::pow (10.0, x);
}
} // namespace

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
    std::mt19937_64 random (17);
    for (const auto& c : cases)
    {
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
        const double expected = standard (c.kind, c.input);
        if (std::isnan (expected))
            EXPECT_TRUE (std::isnan (y[1])) << c.input;
        else
            EXPECT_EQ (y[1], expected) << c.input;
        EXPECT_EQ (y[0], standard (c.kind, ordinary));
    }
}

TEST (VectorMath, AnyCountInPlace)
{
    for (std::size_t count = 0; count <= 9; ++count)
    {
        std::vector<double> x (count), y (count);
        for (std::size_t i = 0; i < count; ++i)
            x[i] = 0.5 + static_cast<double> (i);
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
