/*
 * Measures how well stretches of samples agree, for learning a hit and for finding it again.
 * alignCapture slides a candidate along a capture: its search gathers the sums of products at each
 * lag, one lag or eight at a time, and alignmentResidualDb turns them into a score. The other
 * functions give callers correlations, medians and fits against a ring. Nothing is kept between
 * calls, so a result depends on the arguments alone.
 */
#include "engine/HitMatching.h"

#include "engine/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::sorbane
{

// Only the energy of a is summed, so a caller comparing many windows with one fixed b works out
// b's energy once. The highest index read is (count - 1) * stride: 3 products at stride 4 read
// samples 0, 4 and 8.
Correlation stridedCorrelation (const double* a, const double* b, std::size_t count, std::size_t stride) noexcept
{
    Correlation c;
    for (std::size_t i = 0; i < count; ++i)
    {
        const double x = a[i * stride];
        c.cross += x * b[i * stride];
        c.energy += x * x;
    }
    return c;
}

double medianOf (const double* values, std::size_t from, std::size_t to, double* scratch) noexcept
{
    if (to <= from)
        return 0.0;
    const std::size_t count = to - from;
    // nth_element reorders its range, so it works on the copy, and scratch must not overlap
    // values. For 4, 1, 3, 2 the middle index is 2, scratch[2] becomes 3, the largest before it is
    // 2 and the median is 2.5.
    std::copy (values + from, values + to, scratch);
    const std::size_t m = count / 2;
    std::nth_element (scratch, scratch + m, scratch + count);
    if (count % 2 == 1)
        return scratch[m];
    // Everything before position m is no larger than scratch[m]; its largest
    // is the other middle value.
    return (scratch[m] + *std::max_element (scratch, scratch + m)) / 2.0;
}

double alignmentResidualDb (double cross, double captureEnergy, double candidateEnergy) noexcept
{
    // A non-finite sample would otherwise meet the 1e-300 guards and score
    // as a perfect match.
    if (! std::isfinite (cross) || ! std::isfinite (captureEnergy) || ! std::isfinite (candidateEnergy))
        return 0.0;
    const double ec = std::max (1.0e-300, candidateEnergy);
    // With capture energy 100, candidate energy 25 and cross product 45 the fit explains 81 and
    // leaves 19 of 100, about -7.2 dB. Rounding can push a near-perfect remainder below zero,
    // which the floor catches before the logarithm. A silent capture puts the floor on both sides
    // and scores 0 dB.
    const double left = captureEnergy - (cross / ec) * cross;
    return 10.0 * std::log10 (std::max (1.0e-300, left) / std::max (1.0e-300, captureEnergy));
}

namespace
{
    struct LagSums
    {
        double cross = 0.0, captureEnergy = 0.0;
    };

    // Over the overlap k = max (0, -lag) .. min (compared, captureLength - lag),
    // every stride-th k from its first.
    LagSums sumsAtLag (const double* capture, std::int64_t captureLength, const double* candidate,
        std::int64_t compared, std::int64_t lag, std::int64_t stride) noexcept
    {
        LagSums s;
        // These bounds keep k + lag inside the capture. With 100 capture samples and 80 compared,
        // lag -5 covers k = 5 to 79 and lag 30 covers 0 to 69; a lag with no overlap gives an
        // empty range and zero sums.
        const std::int64_t first = std::max<std::int64_t> (0, -lag);
        const std::int64_t last = std::max (first, std::min (compared, captureLength - lag));
        for (std::int64_t k = first; k < last; k += stride)
        {
            const double x = capture[k + lag];
            s.cross += x * candidate[k];
            s.captureEnergy += x * x;
        }
        return s;
    }

    // sumsAtLag for eight consecutive lags at once, each lag a vector lane:
    // every lane adds its own terms in ascending k as sumsAtLag does (its
    // own first terms alone, then the overlap all lanes share, then its own
    // last ones), so each lag's sums are the same bits.
    SORBANE_ALWAYS_INLINE void sumsAtEightLagsInline (const double* capture, std::int64_t captureLength,
        const double* candidate, std::int64_t compared, std::int64_t lag, LagSums* out) noexcept
    {
        constexpr std::int64_t lanes = 8;
        std::int64_t first[lanes], last[lanes];
        for (std::int64_t l = 0; l < lanes; ++l)
        {
            first[l] = std::max<std::int64_t> (0, -(lag + l));
            last[l] = std::max (first[l], std::min (compared, captureLength - (lag + l)));
            out[l] = {};
        }
        // first falls and last falls as the lag grows.
        const std::int64_t sharedFirst = first[0], sharedLast = std::max (sharedFirst, last[lanes - 1]);
        // With 100 samples on both sides and lags -4 to 3, first runs from 4 down to 0 and last
        // from 100 down to 97, so k = 4 to 96 is shared. Lag 3 adds k = 0 to 3 alone beforehand,
        // and lag -4 adds 97 to 99 alone afterwards.
        const auto add = [&] (std::int64_t l, std::int64_t from, std::int64_t to)
        {
            for (std::int64_t k = from; k < to; ++k)
            {
                const double x = capture[k + lag + l];
                out[l].cross += x * candidate[k];
                out[l].captureEnergy += x * x;
            }
        };
        for (std::int64_t l = 0; l < lanes; ++l)
            add (l, first[l], std::min (sharedFirst, last[l]));
#if SORBANE_HAS_LANES
        Lanes4 cross[2] = {}, energy[2] = {};
        for (std::size_t h = 0; h < 2; ++h)
            for (std::size_t l = 0; l < 4; ++l)
            {
                cross[h][l] = out[4 * h + l].cross;
                energy[h][l] = out[4 * h + l].captureEnergy;
            }
        for (std::int64_t k = sharedFirst; k < sharedLast; ++k)
        {
            const double c = candidate[k];
            for (std::size_t h = 0; h < 2; ++h)
            {
                const Lanes4 x = lanesAt (capture + k + lag + 4 * static_cast<std::int64_t> (h));
                cross[h] += x * c;
                energy[h] += x * x;
            }
        }
        for (std::size_t h = 0; h < 2; ++h)
            for (std::size_t l = 0; l < 4; ++l)
            {
                out[4 * h + l].cross = cross[h][l];
                out[4 * h + l].captureEnergy = energy[h][l];
            }
#else
        for (std::int64_t l = 0; l < lanes; ++l)
            add (l, sharedFirst, sharedLast);
#endif
        for (std::int64_t l = 0; l < lanes; ++l)
            add (l, std::max (first[l], sharedLast), last[l]);
    }

#define SORBANE_LAG_PARAMETERS                                                                                    \
    const double *capture, std::int64_t captureLength, const double *candidate, std::int64_t compared,           \
        std::int64_t lag, LagSums *out
    // One inlined body is compiled for the baseline and for the wide target, so a change to it
    // reaches both.
    void sumsAtEightLagsBaseline (SORBANE_LAG_PARAMETERS) noexcept
    {
        sumsAtEightLagsInline (capture, captureLength, candidate, compared, lag, out);
    }
#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void sumsAtEightLagsWide (SORBANE_LAG_PARAMETERS) noexcept
    {
        sumsAtEightLagsInline (capture, captureLength, candidate, compared, lag, out);
    }
#endif

    void sumsAtEightLags (SORBANE_LAG_PARAMETERS) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return sumsAtEightLagsWide (capture, captureLength, candidate, compared, lag, out);
#endif
        sumsAtEightLagsBaseline (capture, captureLength, candidate, compared, lag, out);
    }

    double energyOf (const double* candidate, std::int64_t compared, std::int64_t stride) noexcept
    {
        double e = 0.0;
        for (std::int64_t k = 0; k < compared; k += stride)
            e += candidate[k] * candidate[k];
        return e;
    }
} // namespace

CaptureAlignment alignCapture (const double* capture, std::int64_t captureLength, const double* candidate,
    std::int64_t candidateLength, std::int64_t compareLength, std::int32_t maxLag, std::int32_t step) noexcept
{
    const std::int64_t length = std::max<std::int64_t> (0, captureLength);
    const std::int64_t compared = std::max<std::int64_t> (0, std::min ({ candidateLength, length, compareLength }));

    auto search = [&] (std::int64_t from, std::int64_t to, std::int64_t lagStep, std::int64_t stride)
    {
        // The energy covers every compared sample even where a lag overlaps fewer, which amounts
        // to taking the capture as zero outside its range. A short overlap therefore cannot win
        // merely by leaving out candidate samples that do not fit.
        const double candidateEnergy = energyOf (candidate, compared, stride);
        std::int64_t bestLag = from;
        double best = std::numeric_limits<double>::infinity();
        const auto consider = [&] (std::int64_t lag, const LagSums& s)
        {
            const double r = alignmentResidualDb (s.cross, s.captureEnergy, candidateEnergy);
            if (r < best)
            {
                best = r;
                bestLag = lag;
            }
        };
        std::int64_t lag = from;
        if (lagStep == 1 && stride == 1)
        {
            for (; lag + 7 <= to; lag += 8)
            {
                LagSums eight[8];
                sumsAtEightLags (capture, length, candidate, compared, lag, eight);
                for (std::int64_t l = 0; l < 8; ++l)
                    consider (lag + l, eight[l]);
            }
        }
        for (; lag <= to; lag += lagStep)
            consider (lag, sumsAtLag (capture, length, candidate, compared, lag, stride));
        return bestLag;
    };

    std::int64_t from = -maxLag, to = maxLag;
    if (step > 1)
    {
        // Coarse lags are multiples of step, so the strided k of sumsAtLag stay on the grid
        // energyOf sums over. The fine range stops just short of the neighbouring coarse lags:
        // with maxLag 66 and step 4 the coarse search spans -64 to 64, and a best of 64 leads to
        // lags 61 to 66.
        const std::int64_t reach = maxLag / step;
        const std::int64_t coarse = search (-reach * step, reach * step, step, step);
        from = std::max<std::int64_t> (-maxLag, coarse - step + 1);
        to = std::min<std::int64_t> (maxLag, coarse + step - 1);
    }
    const std::int64_t lag = search (from, to, 1, 1);

    // The search returns only the lag, so its full-rate sums are taken again. With nothing to
    // compare they are zero, giving 0 dB and gain 0.
    const LagSums s = sumsAtLag (capture, length, candidate, compared, lag, 1);
    const double candidateEnergy = energyOf (candidate, compared, 1);
    CaptureAlignment a;
    a.lag = static_cast<std::int32_t> (lag);
    a.residualDb = alignmentResidualDb (s.cross, s.captureEnergy, candidateEnergy);
    a.gain = s.cross / std::max (1.0e-300, candidateEnergy);
    return a;
}

WaveformFit fitWaveform (SampleRing x, std::int64_t position, const double* hit, std::int64_t length) noexcept
{
    double hx = 0.0, hh = 0.0;
    for (std::int64_t k = 0; k < length; ++k)
    {
        hx += hit[k] * x[position + k];
        hh += hit[k] * hit[k];
    }
    WaveformFit fit;
    fit.gain = hx / std::max (1.0e-300, hh);
    // Summing squared differences directly keeps the residual from going negative. For hit 1, 2
    // and ring samples 2, 4.5 the gain is 11 / 5 = 2.2 and the residual 0.04 + 0.01 = 0.05.
    for (std::int64_t k = 0; k < length; ++k)
    {
        const double e = x[position + k] - fit.gain * hit[k];
        fit.residual += e * e;
    }
    return fit;
}

} // namespace velmora::sorbane
