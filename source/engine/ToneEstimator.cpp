#include "engine/ToneEstimator.h"
#include "engine/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{
namespace
{
    constexpr std::size_t width = ToneEstimator::subspaceWidth;
    constexpr std::int64_t hopSize = 64;

    std::int64_t floorDivide (std::int64_t value, std::int64_t divisor) noexcept
    {
        const std::int64_t quotient = value / divisor;
        return quotient * divisor > value ? quotient - 1 : quotient;
    }

    // Copies the first cols columns of an M x 12 matrix into packed M x cols storage.
    void packColumns (ConstComplexSpan from, ComplexSpan to, std::size_t rows, std::size_t cols) noexcept
    {
        for (std::size_t r = 0; r < rows; ++r)
        {
            std::copy (from.re + r * width, from.re + r * width + cols, to.re + r * cols);
            std::copy (from.im + r * width, from.im + r * width + cols, to.im + r * cols);
        }
    }

    // The real part v of every diagonal entry becomes v + v 1e-12, so that a
    // Gram matrix of nearly equal poles stays solvable.
    void loadDiagonal (ComplexSpan m, std::size_t n) noexcept
    {
        for (std::size_t k = 0; k < n; ++k)
        {
            const double v = m.re[k * n + k];
            m.re[k * n + k] = v + v * 1.0e-12;
        }
    }

    // Sum over rows of |x_n - sum_k V[n][k] a_k|^2.
    double residualEnergy (ConstComplexSpan v, ConstComplexSpan x, ConstComplexSpan a, std::size_t first,
        std::size_t rows, std::size_t t) noexcept
    {
        double sum = 0.0;
        for (std::size_t n = first; n < first + rows; ++n)
        {
            double pr = 0.0, pi = 0.0;
            for (std::size_t k = 0; k < t; ++k)
            {
                const double vr = v.re[n * t + k], vi = v.im[n * t + k];
                pr += vr * a.re[k] - vi * a.im[k];
                pi += vr * a.im[k] + vi * a.re[k];
            }
            const double er = x.re[n] - pr, ei = x.im[n] - pi;
            sum += er * er + ei * ei;
        }
        return sum;
    }

    double energyOf (ConstComplexSpan x, std::size_t first, std::size_t rows) noexcept
    {
        double sum = 0.0;
        for (std::size_t n = first; n < first + rows; ++n)
            sum += x.re[n] * x.re[n] + x.im[n] * x.im[n];
        return sum;
    }

    // The leading block of R from order `from` to `to`, m being R's order (see
    // ToneEstimator::extendFirstStep). Every entry is its own sum, so the wide
    // copy gives the same bits.
    SORBANE_ALWAYS_INLINE void extendCorrelationInline (ConstComplexSpan x, ComplexSpan correlation, std::size_t m,
        std::size_t snapshots, std::size_t from, std::size_t to) noexcept
    {
        double* __restrict rr = correlation.re;
        double* __restrict ri = correlation.im;

        std::fill (rr + from, rr + to, 0.0);
        std::fill (ri + from, ri + to, 0.0);
        for (std::size_t i = 0; i < snapshots; ++i)
        {
            const double ar = x.re[i], ai = x.im[i];
            const double* __restrict br = x.re + i;
            const double* __restrict bi = x.im + i;
            for (std::size_t b = from; b < to; ++b)
            {
                const double pr = ar * br[b] + ai * bi[b];
                const double pi = ai * br[b] - ar * bi[b];
                rr[b] += pr;
                ri[b] += pi;
            }
        }

        for (std::size_t a = 0; a + 1 < to; ++a)
        {
            const double* __restrict upR = rr + a * m;
            const double* __restrict upI = ri + a * m;
            double* __restrict rowR = rr + (a + 1) * m + 1;
            double* __restrict rowI = ri + (a + 1) * m + 1;
            const double leaveR = x.re[a], leaveI = x.im[a];
            const double enterR = x.re[a + snapshots], enterI = x.im[a + snapshots];
            for (std::size_t b = std::max (a, from > 0 ? from - 1 : 0); b + 1 < to; ++b)
            {
                const double lr = leaveR * x.re[b] + leaveI * x.im[b];
                const double li = leaveI * x.re[b] - leaveR * x.im[b];
                const double er = enterR * x.re[b + snapshots] + enterI * x.im[b + snapshots];
                const double ei = enterI * x.re[b + snapshots] - enterR * x.im[b + snapshots];
                rowR[b] = upR[b] - lr + er;
                rowI[b] = upI[b] - li + ei;
            }
        }

        for (std::size_t b = from; b < to; ++b)
            for (std::size_t a = 0; a < b; ++a)
            {
                rr[b * m + a] = rr[a * m + b];
                ri[b * m + a] = -ri[a * m + b];
            }
    }

    void extendCorrelationNarrow (ConstComplexSpan x, ComplexSpan correlation, std::size_t m, std::size_t snapshots,
        std::size_t from, std::size_t to) noexcept
    {
        extendCorrelationInline (x, correlation, m, snapshots, from, to);
    }

#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void extendCorrelationWide (ConstComplexSpan x, ComplexSpan correlation, std::size_t m,
        std::size_t snapshots, std::size_t from, std::size_t to) noexcept
    {
        extendCorrelationInline (x, correlation, m, snapshots, from, to);
    }
#endif

    // The model band powers from the tones' frequencies and the real parts of
    // their cross powers (T x T); see ToneEstimator::modelBandPowers.
    SORBANE_ALWAYS_INLINE void bandPowersInline (const double* crossRe, std::size_t t, const double* toneCos,
        const double* toneSin, const double* poleRadius, const double* bandCos, const double* bandSin,
        std::size_t bandCount, double* power) noexcept
    {
        // Four bands at a time, each summing in its own lane, the own terms and
        // then the cross terms in order: the bands share no sum, so their
        // chains of additions run side by side, and the wide copy gives the
        // same bits.
        constexpr std::size_t lanes = 4;
        for (std::size_t first = 0; first < bandCount; first += lanes)
        {
            const std::size_t count = std::min (lanes, bandCount - first);
            double r[lanes], gain[lanes], centreCos[lanes], centreSin[lanes];
            for (std::size_t l = 0; l < lanes; ++l)
            {
                const std::size_t b = first + std::min (l, count - 1); // spare lanes repeat the last band
                r[l] = poleRadius[b];
                gain[l] = (1.0 - r[l]) * (1.0 - r[l]);
                centreCos[l] = bandCos[b];
                centreSin[l] = bandSin[b];
            }
            double g[width][lanes];
            for (std::size_t k = 0; k < t; ++k)
                for (std::size_t l = 0; l < lanes; ++l)
                {
                    const double cosDistance = toneCos[k] * centreCos[l] + toneSin[k] * centreSin[l];
                    const double stage = gain[l] / (1.0 - 2.0 * r[l] * cosDistance + r[l] * r[l]);
                    g[k][l] = stage * stage;
                }
            double own[lanes]{}, cross[lanes]{};
            for (std::size_t k = 0; k < t; ++k)
            {
                const double c = crossRe[k * t + k];
                for (std::size_t l = 0; l < lanes; ++l)
                    own[l] += g[k][l] * g[k][l] * c;
                for (std::size_t j = k + 1; j < t; ++j)
                {
                    const double cj = crossRe[k * t + j];
                    for (std::size_t l = 0; l < lanes; ++l)
                        cross[l] += 2.0 * g[k][l] * g[j][l] * cj;
                }
            }
            // The analyser's level factor 0.7, squared.
            for (std::size_t l = 0; l < count; ++l)
                power[first + l] = std::max (0.0, own[l] + cross[l]) * (0.7 * 0.7);
        }
    }

    void bandPowersNarrow (const double* crossRe, std::size_t t, const double* toneCos, const double* toneSin,
        const double* poleRadius, const double* bandCos, const double* bandSin, std::size_t bandCount,
        double* power) noexcept
    {
        bandPowersInline (crossRe, t, toneCos, toneSin, poleRadius, bandCos, bandSin, bandCount, power);
    }

#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void bandPowersWide (const double* crossRe, std::size_t t, const double* toneCos,
        const double* toneSin, const double* poleRadius, const double* bandCos, const double* bandSin,
        std::size_t bandCount, double* power) noexcept
    {
        bandPowersInline (crossRe, t, toneCos, toneSin, poleRadius, bandCos, bandSin, bandCount, power);
    }
#endif

    void extendCorrelation (ConstComplexSpan x, ComplexSpan correlation, std::size_t m, std::size_t snapshots,
        std::size_t from, std::size_t to) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
        {
            extendCorrelationWide (x, correlation, m, snapshots, from, to);
            return;
        }
#endif
        extendCorrelationNarrow (x, correlation, m, snapshots, from, to);
    }
} // namespace

void ToneEstimator::prepare (double sampleRate, const std::vector<double>& bandCentres, std::size_t lowBandCount,
    const std::vector<double>& bandwidthDivisors, std::int32_t lowestBandDelay)
{
    // One history sample per D input samples, D = 16 around 44.1 and 48 kHz.
    const double octaves = std::log2 (sampleRate / 2756.25);
    const long k = octaves > 0.0 ? std::lround (std::min (octaves, 6.0)) : 0;
    decimation = std::int32_t (1) << k;
    runPeriod = static_cast<std::int32_t> (std::max (1L, std::lround (sampleRate * 0.0058 / 64.0)));

    // The window spans about twice the slowest band's delay, so its centre
    // lies near that delay in the past.
    const std::int64_t doubledDelay = 2 * static_cast<std::int64_t> (lowestBandDelay);
    const std::int64_t q = doubledDelay > 0 ? doubledDelay / decimation : 0;
    historyLength = static_cast<std::size_t> (std::max<std::int64_t> (27, q + 1));
    halfLength = historyLength / 2;
    correlationSize = halfLength + 1;
    holdoutStart = halfLength - historyLength / 6;
    holdoutLength = historyLength / 3;

    bandCount = std::min (bandCentres.size(), lowBandCount);
    const std::int32_t centreDelay = lowestBandDelay - static_cast<std::int32_t> (halfLength) * decimation;
    outputDelayHops = static_cast<std::size_t> (std::max (0L, std::lround (centreDelay / 64.0)));

    const std::size_t n = historyLength;
    const std::size_t m = correlationSize;
    history.assign (2 * n);
    basis.assign (m * width);
    correlation.assign (m * m);
    iteration.assign (m * width);
    signalBasis.assign (m * width);
    for (auto* a :
        { &projected, &ritzVectors, &invarianceGram, &invarianceShift, &gram, &gramLoaded, &gramTraining, &crossPower })
        a->assign (width * width);
    for (auto* a : { &eigenvalues, &poles, &amplitudes, &trainingAmplitudes, &centreAmplitude })
        a->assign (width);
    vandermonde.assign (n * width);

    bandPower.assign (bandCount, 0.0);
    bandPoleRadius.assign (bandCount, 0.0);
    bandCentreCos.assign (bandCount, 0.0);
    bandCentreSin.assign (bandCount, 0.0);
    confidenceRing.assign (outputDelayHops + 1, 0.0);
    fitQualityRing.assign (outputDelayHops + 1, 0.0);
    bandPowerRing.assign ((outputDelayHops + 1) * ringRowLength(), 0.0);

    // One stage's pole radius of each band's gammatone: its ERB over its
    // bandwidth divisor; the centre is not limited here.
    const double pi = std::numbers::pi;
    for (std::size_t b = 0; b < bandCount; ++b)
    {
        const double f = bandCentres[b];
        const double u = b < bandwidthDivisors.size() ? bandwidthDivisors[b] : 1.0;
        bandPoleRadius[b] = std::exp (((4.37 * f / 1000.0 + 1.0) * 24.7 / u / 0.982) * (-2.0 * pi) / sampleRate);
        const double w = 2.0 * pi * f / sampleRate;
        bandCentreCos[b] = std::cos (w);
        bandCentreSin[b] = std::sin (w);
    }

    reset();
}

void ToneEstimator::reset() noexcept
{
    std::fill (history.re.begin(), history.re.end(), 0.0);
    std::fill (history.im.begin(), history.im.end(), 0.0);
    samplesWritten = 0;
    lastHop = -1;

    // The first 12 columns of the identity.
    std::fill (basis.re.begin(), basis.re.end(), 0.0);
    std::fill (basis.im.begin(), basis.im.end(), 0.0);
    for (std::size_t j = 0; j < width && j < correlationSize && ! basis.empty(); ++j)
        basis.re[j * width + j] = 1.0;

    std::fill (confidenceRing.begin(), confidenceRing.end(), 0.0);
    std::fill (fitQualityRing.begin(), fitQualityRing.end(), 0.0);
    std::fill (bandPowerRing.begin(), bandPowerRing.end(), 0.0);
    ringIndex = 0;
    primedSize = 0;
    primedTarget = -1;
    clearOutputs();
}

void ToneEstimator::pushSample (double re, double im) noexcept
{
    if (history.empty())
        return;
    const auto p = static_cast<std::size_t> (samplesWritten % static_cast<std::int64_t> (historyLength));
    history.re[p] = history.re[p + historyLength] = re;
    history.im[p] = history.im[p + historyLength] = im;
    ++samplesWritten;
}

double ToneEstimator::processHop (std::int64_t sampleCount) noexcept
{
    if (confidenceRing.empty())
        return 0.0;

    // The hop that has just ended; its runs fall on hops P-1, 2P-1, ...
    const std::int64_t hop = floorDivide (sampleCount, hopSize) - 1;
    if (hop >= 0 && hop != lastHop)
    {
        if (hop % runPeriod == runPeriod - 1)
        {
            if (! estimate())
                clearOutputs();
        }
        else
        {
            primeNextRun (hop);
        }
    }
    lastHop = hop;

    std::copy (bandPower.begin(), bandPower.end(),
        bandPowerRing.begin() + static_cast<std::ptrdiff_t> (ringIndex * ringRowLength()));
    confidenceRing[ringIndex] = confidence;
    fitQualityRing[ringIndex] = fitQuality;
    ringIndex = (ringIndex + 1) % (outputDelayHops + 1);
    return confidenceRing[ringIndex];
}

void ToneEstimator::clearOutputs() noexcept
{
    std::fill (bandPower.begin(), bandPower.end(), 0.0);
    confidence = 0.0;
    fitQuality = 0.0;
}

//==============================================================================
bool ToneEstimator::estimate() noexcept
{
    const std::size_t n = historyLength;
    const std::size_t primed = primedTarget == samplesWritten ? primedSize : 0;
    primedSize = 0;
    primedTarget = -1;
    if (samplesWritten < static_cast<std::int64_t> (n))
        return false;

    // The latest N samples, oldest first, contiguous in the mirrored ring.
    const auto start = static_cast<std::size_t> (samplesWritten % static_cast<std::int64_t> (n));
    const ConstComplexSpan x = history.span().offset (start);

    const double energy = energyOf (x, 0, n);
    if (! (energy > 1.0e-18) || ! std::isfinite (energy))
        return false;

    extendFirstStep (x, primed, correlationSize);
    const std::size_t k = refineBasis();
    if (k == 0)
        return false;
    const std::size_t t = findPoles (k);
    if (t == 0)
        return false;
    if (! fitAmplitudes (x, energy, t))
        return false;
    modelBandPowers (t);

    if (! std::isfinite (confidence) || ! std::isfinite (fitQuality))
        return false;
    for (const double p : bandPower)
        if (! std::isfinite (p))
            return false;
    return true;
}

// Hop `hop` runs no estimation: the window of the next run is known but for
// the samples still to come, one per `decimation` input samples, so the
// leading block of R that does not reach them, and R Q over it, can be summed
// now. Skipped where that window would be silent so far (a silent window ends
// the run before R is formed).
void ToneEstimator::primeNextRun (std::int64_t hop) noexcept
{
    const std::int64_t hopsToRun = runPeriod - 1 - hop % runPeriod;
    const std::int64_t target = samplesWritten + hopsToRun * (hopSize / decimation);
    const auto n = static_cast<std::int64_t> (historyLength);
    const auto m = static_cast<std::int64_t> (correlationSize);
    const std::int64_t missing = target - samplesWritten;
    if (target < n || missing >= m)
        return;
    if (primedTarget != target)
    {
        primedSize = 0;
        primedTarget = target;
    }
    const auto known = static_cast<std::size_t> (m - missing);
    if (known <= primedSize)
        return;

    const auto start = static_cast<std::size_t> (target % n);
    const ConstComplexSpan x = history.span().offset (start);
    const std::size_t knownSamples = historyLength - static_cast<std::size_t> (missing);
    if (! (energyOf (x, 0, knownSamples) > 1.0e-18))
        return;
    extendFirstStep (x, primedSize, known);
    primedSize = known;
}

// R[a][b] = sum over the L = N - N/2 snapshots of x[i + a] conj (x[i + b]):
// the first row by its sums, then each entry on or above the diagonal from
// the one up and to the left (one snapshot leaves, one enters), and the rest
// as conjugates. Entry (a, b) reads no sample past x[L - 1 + max (a, b)], so
// the leading block of order `to` is complete without the later samples.
// Then the rows of Y = R Q go on summing over the new columns, and the new
// rows are summed over all `to` columns so far.
void ToneEstimator::extendFirstStep (ConstComplexSpan x, std::size_t from, std::size_t to) noexcept
{
    const std::size_t m = correlationSize;
    extendCorrelation (x, correlation.span(), m, historyLength - halfLength, from, to);

    const ComplexSpan y = iteration.span();
    const ConstComplexSpan r = correlation.span();
    const ConstComplexSpan q = basis.span();
    matrixMultiplyAdd (r.offset (from), m, q.offset (from * width), y, from, to - from, width);
    std::fill (y.re + from * width, y.re + to * width, 0.0);
    std::fill (y.im + from * width, y.im + to * width, 0.0);
    matrixMultiplyAdd (r.offset (from * m), m, q, y.offset (from * width), to - from, to, width);
}

// Two orthogonal-iteration steps and a Rayleigh-Ritz step on the tracked
// basis; returns the signal subspace's dimension K.
std::size_t ToneEstimator::refineBasis() noexcept
{
    const std::size_t m = correlationSize;
    double trace = 0.0;
    for (std::size_t a = 0; a < m; ++a)
        trace += correlation.re[a * m + a];
    const double tolerance = 1.0e-8 * trace;

    // The first product, R Q, is already in `iteration`.
    for (int step = 0; step < 2; ++step)
    {
        if (step > 0)
            matrixMultiply (correlation.span(), basis.span(), iteration.span(), m, m, width);
        orthonormaliseColumns (iteration.span(), m, width, tolerance);
        basis.swap (iteration);
    }

    matrixMultiply (correlation.span(), basis.span(), iteration.span(), m, m, width);
    matrixAdjointMultiply (basis.span(), iteration.span(), projected.span(), m, width, width);
    double* sr = projected.re.data();
    double* si = projected.im.data();
    for (std::size_t i = 0; i < width; ++i)
        for (std::size_t j = i; j < width; ++j)
        {
            const double re = (sr[i * width + j] + sr[j * width + i]) / 2.0;
            const double im = (si[i * width + j] - si[j * width + i]) / 2.0;
            sr[i * width + j] = re;
            si[i * width + j] = im;
            sr[j * width + i] = re;
            si[j * width + i] = -im;
        }

    hermitianEigen (projected.span(), width, ritzValues, ritzVectors.span());
    const double largest = std::max (1.0e-300, ritzValues[0]);
    std::size_t k = 0;
    while (k < width && ritzValues[k] > 1.0e-4 * largest)
        ++k;

    // The Ritz vectors, strongest first; the weak ones restart as unit vectors
    // so the next runs can still find a tone that appears.
    matrixMultiply (basis.span(), ritzVectors.span(), iteration.span(), m, width, width);
    basis.swap (iteration);
    for (std::size_t h = 0; h < width; ++h)
    {
        if (ritzValues[h] > 1.0e-6 * largest)
            continue;
        for (std::size_t r = 0; r < m; ++r)
        {
            basis.re[r * width + h] = r == h ? 1.0 : 0.0;
            basis.im[r * width + h] = 0.0;
        }
    }
    return k;
}

// The poles from the rotational invariance of the first K basis columns;
// keeps those of modulus strictly inside (0.8, 1.2) and returns their number T.
std::size_t ToneEstimator::findPoles (std::size_t k) noexcept
{
    const std::size_t m = correlationSize;
    const ComplexSpan u = signalBasis.span();
    packColumns (basis.span(), u, m, k);
    // Phi1 = U1^H U1, Phi2 = U1^H U2, U1 the rows 0 .. M-2 and U2 the rows 1 .. M-1.
    matrixGram (u, invarianceGram.span(), m - 1, k);
    matrixAdjointMultiply (u, u.offset (k), invarianceShift.span(), m - 1, k, k);
    if (! solveLinear (invarianceGram.span(), invarianceShift.span(), k, k))
        return 0;
    generalEigenvalues (invarianceShift.span(), k, eigenvalues.span());

    std::size_t t = 0;
    for (std::size_t i = 0; i < k; ++i)
    {
        const double size = std::hypot (eigenvalues.re[i], eigenvalues.im[i]);
        if (std::isfinite (size) && size > 0.8 && size < 1.2)
        {
            poles.re[t] = eigenvalues.re[i];
            poles.im[t] = eigenvalues.im[i];
            ++t;
        }
    }
    return t;
}

// Amplitudes by least squares over the whole window and over the window
// without its middle third, and the two grades.
bool ToneEstimator::fitAmplitudes (ConstComplexSpan x, double energy, std::size_t t) noexcept
{
    const std::size_t n = historyLength;
    double* vr = vandermonde.re.data();
    double* vi = vandermonde.im.data();
    for (std::size_t k = 0; k < t; ++k)
    {
        vr[k] = 1.0;
        vi[k] = 0.0;
    }
    for (std::size_t row = 1; row < n; ++row)
        for (std::size_t k = 0; k < t; ++k)
        {
            const double pr = vr[(row - 1) * t + k], pi = vi[(row - 1) * t + k];
            vr[row * t + k] = pr * poles.re[k] - pi * poles.im[k];
            vi[row * t + k] = pr * poles.im[k] + pi * poles.re[k];
        }

    const ConstComplexSpan v = vandermonde.span();
    const std::size_t held = holdoutStart * t;
    matrixGram (v, gram.span(), n, t);
    matrixAdjointMultiply (v, x, amplitudes.span(), n, t, 1);
    matrixGram (v.offset (held), gramTraining.span(), holdoutLength, t);
    matrixAdjointMultiply (v.offset (held), x.offset (holdoutStart), trainingAmplitudes.span(), holdoutLength, t, 1);
    for (std::size_t i = 0; i < t * t; ++i)
    {
        gramTraining.re[i] = gram.re[i] - gramTraining.re[i];
        gramTraining.im[i] = gram.im[i] - gramTraining.im[i];
    }
    for (std::size_t i = 0; i < t; ++i)
    {
        trainingAmplitudes.re[i] = amplitudes.re[i] - trainingAmplitudes.re[i];
        trainingAmplitudes.im[i] = amplitudes.im[i] - trainingAmplitudes.im[i];
    }

    std::copy (gram.re.begin(), gram.re.begin() + static_cast<std::ptrdiff_t> (t * t), gramLoaded.re.begin());
    std::copy (gram.im.begin(), gram.im.begin() + static_cast<std::ptrdiff_t> (t * t), gramLoaded.im.begin());
    loadDiagonal (gramLoaded.span(), t);
    loadDiagonal (gramTraining.span(), t);
    if (! solveLinear (gramLoaded.span(), amplitudes.span(), t, 1))
        return false;
    if (! solveLinear (gramTraining.span(), trainingAmplitudes.span(), t, 1))
        return false;

    // Confidence: 0 up to 90 % of the held-out energy predicted, 1 from 98 %.
    const double heldError = residualEnergy (v, x, trainingAmplitudes.span(), holdoutStart, holdoutLength, t);
    const double heldEnergy = energyOf (x, holdoutStart, holdoutLength);
    const double predicted = std::max (0.0, 1.0 - heldError / std::max (1.0e-300, heldEnergy));
    confidence = std::clamp ((predicted - 0.9) / (0.98 - 0.9), 0.0, 1.0);

    // Fit quality: 0 up to 80 % of the window explained, 1 from 95 %.
    const double error = residualEnergy (v, x, amplitudes.span(), 0, n, t);
    const double explained = std::max (0.0, 1.0 - error / energy);
    fitQuality = std::clamp ((explained - 0.8) / (0.95 - 0.8), 0.0, 1.0);
    return true;
}

// Each tone's power through each low band's four-stage gammatone, with the
// tones' cross terms, at the window centre.
void ToneEstimator::modelBandPowers (std::size_t t) noexcept
{
    const double* vr = vandermonde.re.data() + halfLength * t;
    const double* vi = vandermonde.im.data() + halfLength * t;
    for (std::size_t k = 0; k < t; ++k)
    {
        const double scale = std::hypot (vr[k], vi[k]);
        centreAmplitude.re[k] = amplitudes.re[k] * scale;
        centreAmplitude.im[k] = amplitudes.im[k] * scale;
        columnNorm[k] = std::sqrt (std::max (1.0e-300, gram.re[k * t + k]));
        const double theta = std::atan2 (poles.im[k], poles.re[k]) / decimation;
        toneCos[k] = std::cos (theta);
        toneSin[k] = std::sin (theta);
    }

    // C[k][j] = A_j conj (A_k) Gamma[k][j] / (nu_k nu_j), for k <= j.
    for (std::size_t k = 0; k < t; ++k)
        for (std::size_t j = k; j < t; ++j)
        {
            const double ar =
                centreAmplitude.re[j] * centreAmplitude.re[k] + centreAmplitude.im[j] * centreAmplitude.im[k];
            const double ai =
                centreAmplitude.im[j] * centreAmplitude.re[k] - centreAmplitude.re[j] * centreAmplitude.im[k];
            const double gr = gram.re[k * t + j], gi = gram.im[k * t + j];
            const double norm = columnNorm[k] * columnNorm[j];
            crossPower.re[k * t + j] = (ar * gr - ai * gi) / norm;
            crossPower.im[k * t + j] = (ar * gi + ai * gr) / norm;
        }

#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
    {
        bandPowersWide (crossPower.re.data(), t, toneCos, toneSin, bandPoleRadius.data(), bandCentreCos.data(),
            bandCentreSin.data(), bandCount, bandPower.data());
        return;
    }
#endif
    bandPowersNarrow (crossPower.re.data(), t, toneCos, toneSin, bandPoleRadius.data(), bandCentreCos.data(),
        bandCentreSin.data(), bandCount, bandPower.data());
}

} // namespace velmora::sorbane
