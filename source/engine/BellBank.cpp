#include "engine/BellBank.h"

#include "engine/CpuDispatch.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SORBANE_BELLS_SSE2 1
#endif
#if SORBANE_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace velmora::sorbane
{

namespace
{
    constexpr double pi = std::numbers::pi;

    // The peaking filter N (z) / D (z) evaluated on the unit circle, with the
    // per-frequency powers of z^-1 prepared once by the caller.
    struct UnitCirclePoint
    {
        std::complex<double> z1, z2; // e^-jw, e^-2jw

        explicit UnitCirclePoint (double w)
            : z1 (std::cos (w), -std::sin (w))
            , z2 (std::cos (2.0 * w), -std::sin (2.0 * w))
        {
        }
    };

    double peakingResponseDb (double cosW0, double alpha, double a, const UnitCirclePoint& p) noexcept
    {
        const auto n = (1.0 + alpha * a) - 2.0 * cosW0 * p.z1 + (1.0 - alpha * a) * p.z2;
        const auto d = (1.0 + alpha / a) - 2.0 * cosW0 * p.z1 + (1.0 - alpha / a) * p.z2;
        return 20.0 * std::log10 (std::abs (n) / std::abs (d));
    }

    double gainToA (double gainDb) noexcept
    {
        return std::pow (10.0, gainDb / 40.0);
    }

    // Rows of the banded tables go in blocks side by side: one block's
    // coefficients lie diagonal by diagonal in one run of memory.
    constexpr std::size_t rowBlock = 16;

    // out[i] = sum over t in [first, last] of a[i][t] u[i + t - centre] (plus
    // b[i][t] v[...]), from blocked tables (see blockedDiagonals) and inputs
    // padded with zeros on both sides: each row adds its terms in ascending
    // order as the row-major form does, and the extra terms at the bank's
    // edges are 0 x 0, which leaves every sum unchanged. The rows of a block
    // fill the vector lanes, so any vector width gives the same bits.
    //
    // Inputs outside [active.first, active.last] are zero, and so are their
    // terms; adding a zero leaves a sum as it is, so each block of rows only
    // visits the diagonals that reach a possibly non-zero input.
    struct ActiveRange
    {
        std::ptrdiff_t first, last; // first > last: every input is zero
    };

    template <bool twoTerms>
    SORBANE_ALWAYS_INLINE void diagonalSumsInline (const double* __restrict a, const double* __restrict b,
        std::size_t rows, std::size_t firstDiagonal, std::size_t lastDiagonal, std::ptrdiff_t centre,
        const double* __restrict u, const double* __restrict v, ActiveRange active, double* __restrict out) noexcept
    {
        constexpr std::size_t block = rowBlock;
        const std::size_t width = 2 * static_cast<std::size_t> (centre) + 1;
        for (std::size_t i0 = 0; i0 < rows; i0 += block)
        {
            const auto row = static_cast<std::ptrdiff_t> (i0);
            const auto block1 = static_cast<std::ptrdiff_t> (block) - 1;
            const std::ptrdiff_t lowest = std::max (static_cast<std::ptrdiff_t> (firstDiagonal), active.first - row - block1 + centre);
            const std::ptrdiff_t highest = std::min (static_cast<std::ptrdiff_t> (lastDiagonal), active.last - row + centre);
            // An empty range leaves the block's sums at zero.
            const std::size_t first = static_cast<std::size_t> (std::max<std::ptrdiff_t> (0, lowest));
            const std::size_t end = highest < lowest ? first : static_cast<std::size_t> (highest) + 1;
#if SORBANE_HAS_LANES
            static_assert (block == 16);
            Lanes4 sum[4] = {};
            for (std::size_t t = first; t < end; ++t)
            {
                const double* at = a + (i0 * width + t * block);
                const double* ut = u + static_cast<std::ptrdiff_t> (i0 + t) - centre;
                for (std::size_t q = 0; q < 4; ++q)
                {
                    if constexpr (twoTerms)
                    {
                        const double* bt = b + (i0 * width + t * block);
                        const double* vt = v + static_cast<std::ptrdiff_t> (i0 + t) - centre;
                        sum[q] += lanesAt (at + 4 * q) * lanesAt (ut + 4 * q) + lanesAt (bt + 4 * q) * lanesAt (vt + 4 * q);
                    }
                    else
                    {
                        sum[q] += lanesAt (at + 4 * q) * lanesAt (ut + 4 * q);
                    }
                }
            }
            for (std::size_t q = 0; q < 4; ++q)
                for (std::size_t r = 0; r < 4; ++r)
                    out[i0 + 4 * q + r] = sum[q][r];
#else
            double sum[block] = {};
            for (std::size_t t = first; t < end; ++t)
            {
                const double* at = a + (i0 * width + t * block);
                const double* ut = u + static_cast<std::ptrdiff_t> (i0 + t) - centre;
                const double* bt = twoTerms ? b + (i0 * width + t * block) : nullptr;
                const double* vt = twoTerms ? v + static_cast<std::ptrdiff_t> (i0 + t) - centre : nullptr;
                for (std::size_t r = 0; r < block; ++r)
                    sum[r] += twoTerms ? at[r] * ut[r] + bt[r] * vt[r] : at[r] * ut[r];
            }
            for (std::size_t r = 0; r < block; ++r)
                out[i0 + r] = sum[r];
#endif
        }
    }

#define SORBANE_SUM_PARAMETERS                                                                                     \
    const double *__restrict a, const double *__restrict b, std::size_t rows, std::size_t first, std::size_t last, \
        std::ptrdiff_t centre, const double *__restrict u, const double *__restrict v, ActiveRange active,         \
        double *__restrict out
#define SORBANE_SUM_ARGUMENTS a, b, rows, first, last, centre, u, v, active, out

    void oneTermBaseline (SORBANE_SUM_PARAMETERS) noexcept { diagonalSumsInline<false> (SORBANE_SUM_ARGUMENTS); }
    void twoTermsBaseline (SORBANE_SUM_PARAMETERS) noexcept { diagonalSumsInline<true> (SORBANE_SUM_ARGUMENTS); }
#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void oneTermWide (SORBANE_SUM_PARAMETERS) noexcept
    {
        diagonalSumsInline<false> (SORBANE_SUM_ARGUMENTS);
    }
    SORBANE_WIDE_TARGET void twoTermsWide (SORBANE_SUM_PARAMETERS) noexcept
    {
        diagonalSumsInline<true> (SORBANE_SUM_ARGUMENTS);
    }
#endif

    template <bool twoTerms> void diagonalSums (SORBANE_SUM_PARAMETERS) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return (twoTerms ? twoTermsWide : oneTermWide) (SORBANE_SUM_ARGUMENTS);
#endif
        (twoTerms ? twoTermsBaseline : oneTermBaseline) (SORBANE_SUM_ARGUMENTS);
    }

    // Where u (or v) can be non-zero among its first count entries.
    ActiveRange nonZeroRange (const double* u, const double* v, std::size_t count) noexcept
    {
        ActiveRange r { 0, -1 };
        const auto live = [&] (std::size_t i) { return u[i] != 0.0 || (v != nullptr && v[i] != 0.0); };
        std::size_t i = 0;
        while (i < count && ! live (i))
            ++i;
        if (i == count)
            return r;
        std::size_t j = count - 1;
        while (! live (j))
            --j;
        return { static_cast<std::ptrdiff_t> (i), static_cast<std::ptrdiff_t> (j) };
    }

    // A row-major banded table (count rows of width entries) in blocks of
    // rows, each block diagonal by diagonal: row i0 + r, entry t at
    // i0 width + t rowBlock + r. Rows past count are zeros.
    std::vector<double> blockedDiagonals (const std::vector<double>& band, std::size_t count, std::size_t width,
        std::size_t rows)
    {
        std::vector<double> out (width * rows, 0.0);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t t = 0; t < width; ++t)
                out[(i - i % rowBlock) * width + t * rowBlock + i % rowBlock] = band[i * width + t];
        return out;
    }
} // namespace

std::vector<double> BellBank::correctionLevels()
{
    std::vector<double> levels;
    levels.reserve (48);
    for (int k = 0; k < 36; ++k)
        levels.push_back (-54.0 + 1.5 * k);
    for (int k = 0; k < 12; ++k)
        levels.push_back (0.75 + 1.5 * k);
    return levels;
}

namespace
{
    // row -= factor pivotRow over [first, end): element by element, so any
    // vector width gives the same bits.
    SORBANE_ALWAYS_INLINE void eliminateInline (double* __restrict row, const double* __restrict pivotRow,
        double factor, std::size_t first, std::size_t end) noexcept
    {
        for (std::size_t j = first; j < end; ++j)
            row[j] -= factor * pivotRow[j];
    }

    void eliminateBaseline (double* row, const double* pivotRow, double factor, std::size_t first, std::size_t end) noexcept
    {
        eliminateInline (row, pivotRow, factor, first, end);
    }
#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void eliminateWide (
        double* row, const double* pivotRow, double factor, std::size_t first, std::size_t end) noexcept
    {
        eliminateInline (row, pivotRow, factor, first, end);
    }
#endif
} // namespace

void BellBank::invertMatrix (std::vector<double>& matrix, std::size_t size)
{
    std::vector<double> inverse (size * size, 0.0);
    for (std::size_t i = 0; i < size; ++i)
        inverse[i * size + i] = 1.0;

    auto* a = matrix.data();
    auto* inv = inverse.data();
    auto* eliminate = eliminateBaseline;
#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
        eliminate = eliminateWide;
#endif

    // Which identity row each row started as. A row of the inverse is non-zero
    // only in its own starting column and those of the rows used as pivots so
    // far, all at most reach; the columns past it are zeros, and skipping
    // them leaves every result unchanged.
    std::vector<std::size_t> origin (size);
    for (std::size_t i = 0; i < size; ++i)
        origin[i] = i;
    std::size_t reach = 0;

    for (std::size_t col = 0; col < size; ++col)
    {
        std::size_t pivotRow = col;
        double best = std::abs (a[col * size + col]);
        for (std::size_t r = col + 1; r < size; ++r)
        {
            if (std::abs (a[r * size + col]) > best)
            {
                best = std::abs (a[r * size + col]);
                pivotRow = r;
            }
        }

        if (pivotRow != col)
        {
            std::swap_ranges (a + pivotRow * size, a + pivotRow * size + size, a + col * size);
            std::swap_ranges (inv + pivotRow * size, inv + pivotRow * size + size, inv + col * size);
            std::swap (origin[pivotRow], origin[col]);
        }
        reach = std::max (reach, origin[col]);
        const std::size_t end = reach + 1;

        // Columns left of the pivot are already zero in the pivot row.
        const double pivot = a[col * size + col];
        for (std::size_t j = col; j < size; ++j)
            a[col * size + j] /= pivot;
        for (std::size_t j = 0; j < end; ++j)
            inv[col * size + j] /= pivot;

        for (std::size_t r = 0; r < size; ++r)
        {
            const double factor = a[r * size + col];
            if (r == col || factor == 0.0)
                continue;
            eliminate (a + r * size, a + col * size, factor, col, size);
            eliminate (inv + r * size, inv + col * size, factor, 0, end);
        }
    }

    matrix.swap (inverse);
}

double BellBank::bellResponseDb (double w0, double q, double gainDb, double w) noexcept
{
    return peakingResponseDb (std::cos (w0), std::sin (w0) / (2.0 * q), gainToA (gainDb), UnitCirclePoint (w));
}

void BellBank::design (double newSampleRate, const std::vector<double>& bandCentres, double q, int newWindow,
    double topFrequency, int newCorrectionWindow, int newFinalWindow)
{
    sampleRate = newSampleRate;
    window = newWindow;
    correctionWindow = newCorrectionWindow;
    finalWindow = std::min (newWindow, newFinalWindow);
    analysisBandCount = bandCentres.size();

    // Extension bells continue the layout's last ratio up to the top of the
    // grid, so the highest bands keep neighbours on both sides.
    bellCentres = bandCentres;
    const std::size_t n = bandCentres.size();
    if (n >= 2)
    {
        const double ratio = bandCentres[n - 1] / bandCentres[n - 2];
        for (double e = bandCentres[n - 1] * ratio; e <= topFrequency * 1.000000001 && e < 0.47 * sampleRate;
             e = e * ratio)
            bellCentres.push_back (e);
    }

    const std::size_t count = bellCentres.size();
    const double ln2 = std::numbers::ln2;

    std::vector<double> omega (count), cosOmega (count), alpha (count);
    prewarp.assign (count, 0.0);
    effectiveQ.assign (count, 0.0);
    for (std::size_t i = 0; i < count; ++i)
    {
        const double w = 2.0 * pi * bellCentres[i] / sampleRate;
        omega[i] = w;
        prewarp[i] = std::tan (pi * bellCentres[i] / sampleRate);
        // Octave bandwidth of q, corrected for the bilinear warping at w.
        effectiveQ[i] =
            1.0 / (2.0 * std::sinh (std::asinh (1.0 / (2.0 * q)) * (2.0 / ln2) * (ln2 / 2.0) * w / std::sin (w)));
        cosOmega[i] = std::cos (w);
        alpha[i] = std::sin (w) / (2.0 * effectiveQ[i]);
    }

    std::vector<UnitCirclePoint> centrePoints;
    centrePoints.reserve (count);
    for (std::size_t i = 0; i < count; ++i)
        centrePoints.emplace_back (omega[i]);

    // Interaction matrix: effect at bell j's centre of bell k alone at -6 dB,
    // normalised by that gain.
    const double prototypeA = std::pow (10.0, -0.15);
    std::vector<double> matrix (count * count);
    for (std::size_t j = 0; j < count; ++j)
        for (std::size_t k = 0; k < count; ++k)
            matrix[j * count + k] =
                j == k ? 1.0 : peakingResponseDb (cosOmega[k], alpha[k], prototypeA, centrePoints[j]) / -6.0;

    invertMatrix (matrix, count);

    const auto band = static_cast<std::size_t> (2 * window + 1);
    inverseBand.assign (count * band, 0.0);
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t t = 0; t < band; ++t)
        {
            const auto k = static_cast<std::ptrdiff_t> (i + t) - window;
            if (k >= 0 && k < static_cast<std::ptrdiff_t> (count))
                inverseBand[i * band + t] = matrix[i * count + static_cast<std::size_t> (k)];
        }

    // Least-squares fit e (L) = a (L + 6) + b (L + 6)^2 of how a neighbour's
    // normalised effect at gain L departs from the -6 dB prototype.
    const auto levels = correctionLevels();
    std::vector<double> levelA (levels.size());
    double s2 = 0.0, s3 = 0.0, s4 = 0.0;
    for (std::size_t li = 0; li < levels.size(); ++li)
    {
        const double u = levels[li] + 6.0;
        s2 += u * u;
        s3 += u * u * u;
        s4 += u * u * u * u;
        levelA[li] = gainToA (levels[li]);
    }
    const double det = s4 * s2 - s3 * s3;

    const auto corrBand = static_cast<std::size_t> (2 * correctionWindow + 1);
    corrA.assign (count * corrBand, 0.0);
    corrB.assign (count * corrBand, 0.0);
    for (std::size_t k = 0; k < count; ++k)
        for (std::size_t t = 0; t < corrBand; ++t)
        {
            const auto i = static_cast<std::ptrdiff_t> (k + t) - correctionWindow;
            if (t == static_cast<std::size_t> (correctionWindow) || i < 0 || i >= static_cast<std::ptrdiff_t> (count))
                continue;

            const auto ui = static_cast<std::size_t> (i);
            const double v = peakingResponseDb (cosOmega[ui], alpha[ui], prototypeA, centrePoints[k]) / -6.0;
            double su = 0.0, suu = 0.0;
            for (std::size_t li = 0; li < levels.size(); ++li)
            {
                const double rho =
                    peakingResponseDb (cosOmega[ui], alpha[ui], levelA[li], centrePoints[k]) / levels[li];
                const double e = rho - v;
                const double u = levels[li] + 6.0;
                su += e * u;
                suu += e * u * u;
            }
            corrA[k * corrBand + t] = (su * s4 - suu * s3) / det;
            corrB[k * corrBand + t] = (suu * s2 - su * s3) / det;
        }

    for (int c = 0; c < 2; ++c)
    {
        correction[c].assign (count, 0.0);
        targetA1[c].assign (count, 0.0);
        targetA2[c].assign (count, 0.0);
        targetA3[c].assign (count, 0.0);
        targetM[c].assign (count, 0.0);
        lastGainDb[c].assign (count, 0.0);
    }
    // The per-hop sums run over whole blocks of rows and read their inputs
    // up to the widest reach beyond both ends.
    paddedRows = (count + rowBlock - 1) / rowBlock * rowBlock;
    inputPadding = static_cast<std::size_t> (std::max (window, correctionWindow));
    inverseDiagonals = blockedDiagonals (inverseBand, count, band, paddedRows);
    corrADiagonals = blockedDiagonals (corrA, count, corrBand, paddedRows);
    corrBDiagonals = blockedDiagonals (corrB, count, corrBand, paddedRows);
    for (auto* v : { &x, &h, &l, &predicted, &work })
        v->assign (paddedRows + 2 * inputPadding, 0.0);
    nextTargets.assign (4 * count, 0.0);
    bells = count;
    sectionPairs.assign ((count + 1) / 2, BellSectionPair {});
    if (count % 2 != 0)
        std::fill_n (sectionPairs.back().stateScale + 2, 2, 1.0); // the spare bell: flat and still
    pairRuns.assign (sectionPairs.size(), BellPairRun {});

    resetEq();
}

namespace
{
    struct TargetInputs
    {
        const double *gains, *a, *prewarp, *q;
        const double *a1, *a2, *a3, *m; // the targets so far
        double* lastGains;              // takes the gains
    };

    // The cookbook coefficients of every bell's gain (a = 10^(G / 40)), or
    // the targets so far where the gain did not move, and the state scale
    // (1 where it did not move); whether any gain is non-zero.
    template <typename Value, typename Flag>
    SORBANE_ALWAYS_INLINE void targetsOf (Value gain, Value last, Value a, Value g, Value q, Value& a1, Value& a2,
        Value& a3, Value& m, Value& scale, Flag&& choose) noexcept
    {
        const auto same = gain == last;
        const Value k = 1.0 / (a * q);
        const Value n1 = 1.0 / ((k + g) * g + 1.0);
        const Value n2 = n1 * g;
        a1 = choose (same, a1, n1);
        a2 = choose (same, a2, n2);
        a3 = choose (same, a3, n2 * g);
        m = choose (same, m, (a * a - 1.0) * k);
        scale = choose (same, Value {} + 1.0, scale);
    }

#if SORBANE_HAS_LANES
    // Forced inline like everything that passes lanes by value: an out-of-line
    // copy built for the baseline would take them under another calling
    // convention than the wide caller's (which is what an unoptimised build did).
    SORBANE_ALWAYS_INLINE void storeLanes (double* p, Lanes4 v) noexcept { __builtin_memcpy (p, &v, sizeof (v)); }

    struct ChooseLanes
    {
        template <typename Mask>
        SORBANE_ALWAYS_INLINE Lanes4 operator() (Mask same, Lanes4 x, Lanes4 y) const noexcept
        {
            return same ? x : y;
        }
    };
#endif

    SORBANE_ALWAYS_INLINE bool targetsInline (const TargetInputs& in, std::size_t count, double* __restrict a1,
        double* __restrict a2, double* __restrict a3, double* __restrict m, double* __restrict scale) noexcept
    {
        bool anyNonZero = false;
        std::size_t i = 0;
#if SORBANE_HAS_LANES
        // Four bells at a time, every value computed and then chosen, so that
        // the divisions run in vector lanes.
        for (; i + 4 <= count; i += 4)
        {
            const Lanes4 gain = lanesAt (in.gains + i);
            Lanes4 v1 = lanesAt (in.a1 + i), v2 = lanesAt (in.a2 + i), v3 = lanesAt (in.a3 + i),
                   vm = lanesAt (in.m + i), vs = lanesAt (scale + i);
            targetsOf (gain, lanesAt (in.lastGains + i), lanesAt (in.a + i), lanesAt (in.prewarp + i),
                lanesAt (in.q + i), v1, v2, v3, vm, vs, ChooseLanes {});
            storeLanes (a1 + i, v1);
            storeLanes (a2 + i, v2);
            storeLanes (a3 + i, v3);
            storeLanes (m + i, vm);
            storeLanes (scale + i, vs);
            storeLanes (in.lastGains + i, gain);
            const auto nonZero = gain != Lanes4 {};
            anyNonZero = anyNonZero || (nonZero[0] | nonZero[1] | nonZero[2] | nonZero[3]) != 0;
        }
#endif
        for (; i < count; ++i)
        {
            a1[i] = in.a1[i];
            a2[i] = in.a2[i];
            a3[i] = in.a3[i];
            m[i] = in.m[i];
            targetsOf (in.gains[i], in.lastGains[i], in.a[i], in.prewarp[i], in.q[i], a1[i], a2[i], a3[i], m[i],
                scale[i], [] (bool same, double x, double y) { return same ? x : y; });
            anyNonZero = anyNonZero || in.gains[i] != 0.0;
            in.lastGains[i] = in.gains[i];
        }
        return anyNonZero;
    }

#define SORBANE_TARGET_PARAMETERS                                                                                 \
    const TargetInputs &in, std::size_t count, double *__restrict a1, double *__restrict a2, double *__restrict a3, \
        double *__restrict m, double *__restrict scale
#define SORBANE_TARGET_ARGUMENTS in, count, a1, a2, a3, m, scale

    bool targetsBaseline (SORBANE_TARGET_PARAMETERS) noexcept { return targetsInline (SORBANE_TARGET_ARGUMENTS); }
#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET bool targetsWide (SORBANE_TARGET_PARAMETERS) noexcept
    {
        return targetsInline (SORBANE_TARGET_ARGUMENTS);
    }
#endif

    bool computeTargets (SORBANE_TARGET_PARAMETERS) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return targetsWide (SORBANE_TARGET_ARGUMENTS);
#endif
        return targetsBaseline (SORBANE_TARGET_ARGUMENTS);
    }
} // namespace

void BellBank::setGains (std::size_t channel, const double* cutsDb, int rampSamples) noexcept
{
    const std::size_t count = bells;
    const std::size_t n = analysisBandCount;
    if (count == 0 || n == 0)
        return;

    const auto c = channel;
    bool allZero = true;
    for (std::size_t i = 0; i < n; ++i)
        allZero = allZero && cutsDb[i] == 0.0;

    auto& corr = correction[c];
    if (idle[c] && allZero)
    {
        std::fill (corr.begin(), corr.end(), 0.0);
        return;
    }

    pairRunsStale = true;

    // The working vectors keep zeros beyond the bank on both sides.
    const std::size_t pad = inputPadding;
    double* const cuts = work.data() + pad;
    double* const linear = x.data() + pad;
    double* const hTerm = h.data() + pad;
    double* const lTerm = l.data() + pad;
    double* const predictedError = predicted.data() + pad;
    for (std::size_t i = 0; i < count; ++i)
        cuts[i] = cutsDb[std::min (i, n - 1)];

    const auto w = static_cast<std::size_t> (window);
    diagonalSums<false> (inverseDiagonals.data(), nullptr, paddedRows, 0, 2 * w, window, cuts, nullptr,
        nonZeroRange (cuts, nullptr, count), linear);
    for (std::size_t i = 0; i < count; ++i)
        linear[i] = -linear[i];

    if (allZero)
    {
        std::fill (corr.begin(), corr.end(), 0.0);
    }
    else
    {
        // One correction pass: predict the error the neighbours' real shapes
        // add at each centre for the gains expected now, and move 70 % of the
        // way to the correction that cancels it.
        for (std::size_t i = 0; i < count; ++i)
        {
            const double y = linear[i] + corr[i];
            hTerm[i] = (y + 6.0) * y;
            lTerm[i] = (y + 6.0) * (y + 6.0) * y;
        }

        const auto cw = static_cast<std::size_t> (correctionWindow);
        diagonalSums<true> (corrADiagonals.data(), corrBDiagonals.data(), paddedRows, 0, 2 * cw, correctionWindow,
            hTerm, lTerm, nonZeroRange (hTerm, lTerm, count), predictedError);
        // Rows beyond the bank must stay zero: they are the next sum's padding.
        std::fill (predictedError + count, predictedError + paddedRows, 0.0);

        // The final step reaches fewer neighbours; work holds its sums.
        const auto fw = static_cast<std::size_t> (finalWindow);
        diagonalSums<false> (inverseDiagonals.data(), nullptr, paddedRows, w - fw, w + fw, window, predictedError,
            nullptr, nonZeroRange (predictedError, nullptr, count), cuts);
        for (std::size_t i = 0; i < count; ++i)
        {
            const double target = -cuts[i];
            corr[i] = std::clamp (corr[i] + 0.7 * (target - corr[i]), -24.0, 24.0);
        }
        std::fill (cuts + count, cuts + paddedRows, 0.0);
    }

    const double s = 1.0 / rampSamples;

    // The bells' gains, then their exponentials over the whole bank at once:
    // the state scale's exp ((G - last) ln 10 / 40 s) in hTerm, A = 10^(G / 40)
    // in lTerm and the gains in predictedError (all free once the correction
    // is done; their padding stays zero).
    auto& lastGain = lastGainDb[c];
    double* const gains = predictedError;
    for (std::size_t i = 0; i < count; ++i)
    {
        double gain = linear[i] + corr[i];
        if (std::abs (gain) < 0.001)
            gain = 0.0;
        gains[i] = gain;
        hTerm[i] = (gain - lastGain[i]) * std::numbers::ln10 / 40.0 * s;
        lTerm[i] = gain / 40.0;
    }
    vectorMath::exp (hTerm, hTerm, count);
    vectorMath::exp10 (lTerm, lTerm, count);

    // Every bell's new targets in a loop that vectorises. A bell asked for
    // the gain it already has keeps its targets and a state scale of 1: the
    // full computation would give exactly these values (exp (0) = 1,
    // increments of 0), taken here without relying on it.
    double* const newA1 = nextTargets.data();
    double* const newA2 = newA1 + count;
    double* const newA3 = newA2 + count;
    double* const newM = newA3 + count;
    double* const scale = hTerm;
    const TargetInputs in { gains, lTerm, prewarp.data(), effectiveQ.data(), targetA1[c].data(), targetA2[c].data(),
        targetA3[c].data(), targetM[c].data(), lastGain.data() };
    bool anyActive = computeTargets (in, count, newA1, newA2, newA3, newM, scale);

    // The ramps: each previous ramp ends exactly on its targets, and since
    // each sample adds the increment before filtering, starting half a step
    // back samples the ramp at the middle of every sample.
    const auto ramp = [s] (double& current, double& increment, double& target, double next) noexcept
    {
        current = target;
        increment = (next - current) * s;
        current -= increment / 2.0;
        target = next;
    };
    for (std::size_t i = 0; i < count; ++i)
    {
        BellSectionPair& pair = sectionPairs[i / 2];
        const std::size_t lane = (i % 2) * 2 + c;
        ramp (pair.a1[lane], pair.da1[lane], targetA1[c][i], newA1[i]);
        ramp (pair.a2[lane], pair.da2[lane], targetA2[c][i], newA2[i]);
        ramp (pair.a3[lane], pair.da3[lane], targetA3[c][i], newA3[i]);
        ramp (pair.m[lane], pair.dm[lane], targetM[c][i], newM[i]);
        // Scales the states by new A / old A over the ramp, so the stored
        // energy follows the gain instead of jumping.
        pair.stateScale[lane] = scale[i];
        anyActive = anyActive || pair.dm[lane] != 0.0;
    }

    idle[c] = ! anyActive;
}

BellSection BellBank::section (std::size_t bell) noexcept
{
    BellSectionPair& p = sectionPairs[bell / 2];
    const std::size_t lane = (bell % 2) * 2;
    return { p.a1 + lane, p.a2 + lane, p.a3 + lane, p.m + lane, p.da1 + lane, p.da2 + lane, p.da3 + lane,
        p.dm + lane, p.ic1 + lane, p.ic2 + lane, p.stateScale + lane };
}

void BellBank::freezeRamps() noexcept
{
    pairRunsStale = true;
    for (auto& p : sectionPairs)
        for (auto* increments : { p.da1, p.da2, p.da3, p.dm })
            std::fill (increments, increments + 4, 0.0);
}

void BellBank::mirrorChannel0() noexcept
{
    pairRunsStale = true;
    for (auto& p : sectionPairs)
        for (auto* field : { p.a1, p.a2, p.a3, p.m, p.da1, p.da2, p.da3, p.dm, p.stateScale })
        {
            field[1] = field[0];
            field[3] = field[2];
        }
    targetA1[1] = targetA1[0];
    targetA2[1] = targetA2[0];
    targetA3[1] = targetA3[0];
    targetM[1] = targetM[0];
    lastGainDb[1] = lastGainDb[0];
    correction[1] = correction[0];
    idle[1] = idle[0];
}

void BellBank::resetEq() noexcept
{
    pairRunsStale = true;
    for (std::size_t i = 0; i < bells; ++i)
    {
        const double g = prewarp[i];
        const double a1 = 1.0 / ((1.0 / effectiveQ[i] + g) * g + 1.0);
        const double a2 = a1 * g;
        const double a3 = a2 * g;

        const BellSection sec = section (i);
        for (int c = 0; c < 2; ++c)
        {
            sec.a1[c] = a1;
            sec.a2[c] = a2;
            sec.a3[c] = a3;
            sec.m[c] = 0.0;
            sec.da1[c] = sec.da2[c] = sec.da3[c] = sec.dm[c] = 0.0;
            sec.ic1[c] = sec.ic2[c] = 0.0;
            sec.stateScale[c] = 1.0;
            targetA1[c][i] = a1;
            targetA2[c][i] = a2;
            targetA3[c][i] = a3;
            targetM[c][i] = 0.0;
            lastGainDb[c][i] = 0.0;
        }
    }
    for (int c = 0; c < 2; ++c)
    {
        std::fill (correction[c].begin(), correction[c].end(), 0.0);
        idle[c] = true;
    }
}

void BellBank::clearStates() noexcept
{
    for (auto& p : sectionPairs)
    {
        std::fill (std::begin (p.ic1), std::end (p.ic1), 0.0);
        std::fill (std::begin (p.ic2), std::end (p.ic2), 0.0);
    }
}

double BellBank::processChannel (std::size_t c, double input, std::size_t firstBell) noexcept
{
    double x = input;
    for (std::size_t i = firstBell; i < bells; ++i)
    {
        const BellSection sec = section (i);
        const double a1 = sec.a1[c] += sec.da1[c];
        const double a2 = sec.a2[c] += sec.da2[c];
        const double a3 = sec.a3[c] += sec.da3[c];
        const double m = sec.m[c] += sec.dm[c];

        const double s1 = sec.stateScale[c] * sec.ic1[c];
        const double s2 = sec.stateScale[c] * sec.ic2[c];
        const double z3 = x - s2;
        const double z1 = a1 * s1 + a2 * z3;
        const double z2 = s2 + a2 * s1 + a3 * z3;
        sec.ic1[c] = 2.0 * z1 - s1;
        sec.ic2[c] = 2.0 * z2 - s2;

        // Same value as x + m z1, arranged so that the path from input to
        // output is one multiply-add: the cascade's critical path.
        x = m * (a1 * s1 - a2 * s2) + (1.0 + m * a2) * x;
    }
    return x;
}

void BellBank::findPairRuns() noexcept
{
    pairRunsStale = false;
    pairRunCount = 0;
    for (std::size_t p = 0; p < sectionPairs.size(); ++p)
    {
        // Every lane in one pass, an odd bank's spare bell included (flat by design).
        const BellSectionPair& pair = sectionPairs[p];
#if SORBANE_BELLS_SSE2
        const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd (1.0);
        __m128d live = _mm_setzero_pd();
        for (std::size_t half = 0; half < 4; half += 2)
        {
            for (const double* field : { pair.m, pair.dm, pair.da1, pair.da2, pair.da3 })
                live = _mm_or_pd (live, _mm_cmpneq_pd (_mm_load_pd (field + half), zero));
            live = _mm_or_pd (live, _mm_cmpneq_pd (_mm_load_pd (pair.stateScale + half), one));
        }
        const bool moving = _mm_movemask_pd (live) != 0;
#else
        bool moving = false;
        for (std::size_t lane = 0; lane < 4; ++lane)
            moving |= (pair.m[lane] != 0.0) | (pair.dm[lane] != 0.0) | (pair.da1[lane] != 0.0)
                      | (pair.da2[lane] != 0.0) | (pair.da3[lane] != 0.0) | (pair.stateScale[lane] != 1.0);
#endif
        if (pairRunCount > 0 && pairRuns[pairRunCount - 1].flat != moving)
            pairRuns[pairRunCount - 1].end = static_cast<std::uint32_t> (p + 1);
        else
            pairRuns[pairRunCount++] = { static_cast<std::uint32_t> (p), static_cast<std::uint32_t> (p + 1), ! moving };
    }
}

namespace
{
#if SORBANE_WIDE_VECTORS
    // Two bells per instruction, both channels of each. A section's output is
    // affine in its input, y = P + D x, with P and D known before the input
    // arrives; so the input of the second bell of a pair is P0 + D0 x as in
    // the reference, while the pair's output comes from the composed map
    // (P1 + D1 P0) + (D1 D0) x, which halves the chain of dependent
    // operations that bounds the cascade. That one reassociation per pair is
    // the only difference from the reference: the output agrees to rounding
    // (a relative 1e-12 is the tested bound), and a flat pair (P = 0, D = 1)
    // still passes its input bit for bit.
    SORBANE_WIDE_TARGET SORBANE_ALWAYS_INLINE __m128d movingPairsWide (
        BellSectionPair* pairs, std::size_t count, __m128d x) noexcept
    {
        const __m256d one = _mm256_set1_pd (1.0);
        const __m256d two = _mm256_set1_pd (2.0);

        for (std::size_t i = 0; i < count; ++i)
        {
            BellSectionPair& p = pairs[i];
            const __m256d a1 = _mm256_add_pd (_mm256_load_pd (p.a1), _mm256_load_pd (p.da1));
            const __m256d a2 = _mm256_add_pd (_mm256_load_pd (p.a2), _mm256_load_pd (p.da2));
            const __m256d a3 = _mm256_add_pd (_mm256_load_pd (p.a3), _mm256_load_pd (p.da3));
            const __m256d m = _mm256_add_pd (_mm256_load_pd (p.m), _mm256_load_pd (p.dm));
            _mm256_store_pd (p.a1, a1);
            _mm256_store_pd (p.a2, a2);
            _mm256_store_pd (p.a3, a3);
            _mm256_store_pd (p.m, m);

            const __m256d scale = _mm256_load_pd (p.stateScale);
            const __m256d s1 = _mm256_mul_pd (scale, _mm256_load_pd (p.ic1));
            const __m256d s2 = _mm256_mul_pd (scale, _mm256_load_pd (p.ic2));
            const __m256d offset = _mm256_mul_pd (m, _mm256_sub_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, s2)));
            const __m256d slope = _mm256_add_pd (one, _mm256_mul_pd (m, a2));

            const __m128d offset0 = _mm256_castpd256_pd128 (offset), offset1 = _mm256_extractf128_pd (offset, 1);
            const __m128d slope0 = _mm256_castpd256_pd128 (slope), slope1 = _mm256_extractf128_pd (slope, 1);
            const __m128d between = _mm_add_pd (offset0, _mm_mul_pd (slope0, x));
            const __m128d next = _mm_add_pd (_mm_add_pd (offset1, _mm_mul_pd (slope1, offset0)),
                _mm_mul_pd (_mm_mul_pd (slope1, slope0), x));

            const __m256d in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), between, 1);
            const __m256d z3 = _mm256_sub_pd (in, s2);
            const __m256d z1 = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, z3));
            const __m256d z2 = _mm256_add_pd (_mm256_add_pd (s2, _mm256_mul_pd (a2, s1)), _mm256_mul_pd (a3, z3));
            _mm256_store_pd (p.ic1, _mm256_sub_pd (_mm256_mul_pd (two, z1), s1));
            _mm256_store_pd (p.ic2, _mm256_sub_pd (_mm256_mul_pd (two, z2), s2));
            x = next;
        }
        return x;
    }

    // Flat pairs: both bells see the same input, pass it on unchanged and
    // update only their states; with no increments and a state scale of 1
    // these are the reference's operations that change anything, so the
    // states take the same bits. Nothing here waits for the previous pair.
    SORBANE_WIDE_TARGET SORBANE_ALWAYS_INLINE void flatPairsWide (
        BellSectionPair* pairs, std::size_t count, __m128d x) noexcept
    {
        const __m256d two = _mm256_set1_pd (2.0);
        const __m256d in = _mm256_insertf128_pd (_mm256_castpd128_pd256 (x), x, 1);
        for (std::size_t i = 0; i < count; ++i)
        {
            BellSectionPair& p = pairs[i];
            const __m256d a1 = _mm256_load_pd (p.a1);
            const __m256d a2 = _mm256_load_pd (p.a2);
            const __m256d a3 = _mm256_load_pd (p.a3);
            const __m256d s1 = _mm256_load_pd (p.ic1);
            const __m256d s2 = _mm256_load_pd (p.ic2);
            const __m256d z3 = _mm256_sub_pd (in, s2);
            const __m256d z1 = _mm256_add_pd (_mm256_mul_pd (a1, s1), _mm256_mul_pd (a2, z3));
            const __m256d z2 = _mm256_add_pd (_mm256_add_pd (s2, _mm256_mul_pd (a2, s1)), _mm256_mul_pd (a3, z3));
            _mm256_store_pd (p.ic1, _mm256_sub_pd (_mm256_mul_pd (two, z1), s1));
            _mm256_store_pd (p.ic2, _mm256_sub_pd (_mm256_mul_pd (two, z2), s2));
        }
    }

    SORBANE_WIDE_TARGET void processRunsWide (
        BellSectionPair* pairs, const BellPairRun* runs, std::size_t runCount, double& x0, double& x1) noexcept
    {
        __m128d x = _mm_set_pd (x1, x0);
        for (std::size_t r = 0; r < runCount; ++r)
        {
            const BellPairRun run = runs[r];
            if (run.flat)
                flatPairsWide (pairs + run.begin, run.end - run.begin, x);
            else
                x = movingPairsWide (pairs + run.begin, run.end - run.begin, x);
        }
        x0 = _mm_cvtsd_f64 (x);
        x1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (x, x));
    }
#endif
} // namespace

void BellBank::process (double& x0, double& x1) noexcept
{
#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
    {
        if (pairRunsStale)
            findPairRuns();
        // An odd bank's spare bell is flat, so the last pair passes its first
        // bell's output unchanged, exactly.
        processRunsWide (sectionPairs.data(), pairRuns.data(), pairRunCount, x0, x1);
        return;
    }
#endif
    processBaseline (x0, x1);
}

void BellBank::processBaseline (double& x0, double& x1) noexcept
{
#if SORBANE_BELLS_SSE2
    if (pairRunsStale)
        findPairRuns();
    __m128d x = _mm_set_pd (x1, x0);
    const __m128d one = _mm_set1_pd (1.0);
    const __m128d two = _mm_set1_pd (2.0);
    for (std::size_t r = 0; r < pairRunCount; ++r)
    {
        const BellPairRun run = pairRuns[r];
        const std::size_t end = std::min (2 * std::size_t { run.end }, bells);
        if (run.flat)
        {
            // Only the states move (see flatPairsWide).
            for (std::size_t i = 2 * std::size_t { run.begin }; i < end; ++i)
            {
                const BellSection sec = section (i);
                const __m128d a1 = _mm_load_pd (sec.a1);
                const __m128d a2 = _mm_load_pd (sec.a2);
                const __m128d a3 = _mm_load_pd (sec.a3);
                const __m128d s1 = _mm_load_pd (sec.ic1);
                const __m128d s2 = _mm_load_pd (sec.ic2);
                const __m128d z3 = _mm_sub_pd (x, s2);
                const __m128d z1 = _mm_add_pd (_mm_mul_pd (a1, s1), _mm_mul_pd (a2, z3));
                const __m128d z2 = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (a3, z3));
                _mm_store_pd (sec.ic1, _mm_sub_pd (_mm_mul_pd (two, z1), s1));
                _mm_store_pd (sec.ic2, _mm_sub_pd (_mm_mul_pd (two, z2), s2));
            }
            continue;
        }
        for (std::size_t i = 2 * std::size_t { run.begin }; i < end; ++i)
        {
            const BellSection sec = section (i);
            const __m128d a1 = _mm_add_pd (_mm_load_pd (sec.a1), _mm_load_pd (sec.da1));
            const __m128d a2 = _mm_add_pd (_mm_load_pd (sec.a2), _mm_load_pd (sec.da2));
            const __m128d a3 = _mm_add_pd (_mm_load_pd (sec.a3), _mm_load_pd (sec.da3));
            const __m128d m = _mm_add_pd (_mm_load_pd (sec.m), _mm_load_pd (sec.dm));
            _mm_store_pd (sec.a1, a1);
            _mm_store_pd (sec.a2, a2);
            _mm_store_pd (sec.a3, a3);
            _mm_store_pd (sec.m, m);

            const __m128d scale = _mm_load_pd (sec.stateScale);
            const __m128d s1 = _mm_mul_pd (scale, _mm_load_pd (sec.ic1));
            const __m128d s2 = _mm_mul_pd (scale, _mm_load_pd (sec.ic2));
            const __m128d z3 = _mm_sub_pd (x, s2);
            const __m128d z1 = _mm_add_pd (_mm_mul_pd (a1, s1), _mm_mul_pd (a2, z3));
            const __m128d z2 = _mm_add_pd (_mm_add_pd (s2, _mm_mul_pd (a2, s1)), _mm_mul_pd (a3, z3));
            _mm_store_pd (sec.ic1, _mm_sub_pd (_mm_mul_pd (two, z1), s1));
            _mm_store_pd (sec.ic2, _mm_sub_pd (_mm_mul_pd (two, z2), s2));

            const __m128d band = _mm_sub_pd (_mm_mul_pd (a1, s1), _mm_mul_pd (a2, s2));
            const __m128d direct = _mm_add_pd (one, _mm_mul_pd (m, a2));
            x = _mm_add_pd (_mm_mul_pd (m, band), _mm_mul_pd (direct, x));
        }
    }
    x0 = _mm_cvtsd_f64 (x);
    x1 = _mm_cvtsd_f64 (_mm_unpackhi_pd (x, x));
#else
    x0 = processChannel (0, x0);
    x1 = processChannel (1, x1);
#endif
}

} // namespace velmora::sorbane
