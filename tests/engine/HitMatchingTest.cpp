#include "engine/HitMatching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
// A kick-like waveform: a falling sweep under a fast decay.
std::vector<double> kick (std::size_t length, double rate = 44100.0)
{
    std::vector<double> x (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const double phase = 2.0 * std::numbers::pi * (50.0 * t + 100.0 * 0.015 * (1.0 - std::exp (-t / 0.015)));
        x[i] = 0.8 * std::exp (-t / 0.05) * std::sin (phase);
    }
    return x;
}
// The search written lag by lag: each lag's sums over its overlap in
// ascending order, the coarse pass on every step-th sample and lag, then the
// fine pass around the coarse result.
CaptureAlignment lagByLag (const std::vector<double>& capture, std::int64_t length, const std::vector<double>& candidate,
    std::int64_t compared, std::int64_t maxLag, std::int64_t step)
{
    const auto sums = [&] (std::int64_t lag, std::int64_t stride, double& cross, double& energy)
    {
        cross = energy = 0.0;
        const std::int64_t first = std::max<std::int64_t> (0, -lag);
        const std::int64_t last = std::max (first, std::min (compared, length - lag));
        for (std::int64_t k = first; k < last; k += stride)
        {
            const double x = capture[static_cast<std::size_t> (k + lag)];
            cross += x * candidate[static_cast<std::size_t> (k)];
            energy += x * x;
        }
    };
    const auto candidateEnergy = [&] (std::int64_t stride)
    {
        double e = 0.0;
        for (std::int64_t k = 0; k < compared; k += stride)
            e += candidate[static_cast<std::size_t> (k)] * candidate[static_cast<std::size_t> (k)];
        return e;
    };
    const auto search = [&] (std::int64_t from, std::int64_t to, std::int64_t lagStep, std::int64_t stride)
    {
        const double ce = candidateEnergy (stride);
        std::int64_t bestLag = from;
        double best = std::numeric_limits<double>::infinity();
        for (std::int64_t lag = from; lag <= to; lag += lagStep)
        {
            double cross, energy;
            sums (lag, stride, cross, energy);
            const double r = alignmentResidualDb (cross, energy, ce);
            if (r < best)
            {
                best = r;
                bestLag = lag;
            }
        }
        return bestLag;
    };
    std::int64_t from = -maxLag, to = maxLag;
    if (step > 1)
    {
        const std::int64_t coarse = search (-(maxLag / step) * step, (maxLag / step) * step, step, step);
        from = std::max (-maxLag, coarse - step + 1);
        to = std::min (maxLag, coarse + step - 1);
    }
    CaptureAlignment a;
    a.lag = static_cast<std::int32_t> (search (from, to, 1, 1));
    double cross, energy;
    sums (a.lag, 1, cross, energy);
    const double ce = candidateEnergy (1);
    a.residualDb = alignmentResidualDb (cross, energy, ce);
    a.gain = cross / std::max (1.0e-300, ce);
    return a;
}
} // namespace

TEST (HitMatching, AlignmentEqualsTheLagByLagSearchBitForBit)
{
    // Noise under a shifted kick, so the residuals of neighbouring lags lie
    // close; overlaps shorter than the lag range, and lag counts that leave
    // lags over after the groups of eight.
    std::mt19937 random (23);
    std::normal_distribution<double> noise (0.0, 0.05);
    const struct
    {
        std::int64_t captureLength, candidateLength, compareLength, maxLag, step;
    } cases[] = {
        { 4000, 3000, 2205, 32, 1 }, { 4000, 3000, 2205, 37, 1 }, { 2205, 2205, 2205, 100, 1 },
        { 60, 50, 40, 45, 1 }, { 5, 30, 30, 12, 1 }, { 4000, 3000, 2205, 64, 3 }, { 300, 3000, 2205, 20, 2 },
    };
    const auto hit = kick (3000);
    for (const auto& c : cases)
    {
        std::vector<double> capture (static_cast<std::size_t> (c.captureLength)), candidate (hit.begin(),
            hit.begin() + c.candidateLength);
        for (std::size_t k = 0; k < capture.size(); ++k)
            capture[k] = noise (random) + (k >= 7 && k - 7 < hit.size() ? 0.9 * hit[k - 7] : 0.0);
        const auto expected = lagByLag (capture, c.captureLength, candidate, std::min ({ c.candidateLength,
            c.captureLength, c.compareLength }), c.maxLag, c.step);
        const auto a = alignCapture (capture.data(), c.captureLength, candidate.data(), c.candidateLength,
            c.compareLength, static_cast<std::int32_t> (c.maxLag), static_cast<std::int32_t> (c.step));
        EXPECT_EQ (a.lag, expected.lag) << c.captureLength << " lag " << c.maxLag;
        EXPECT_EQ (a.residualDb, expected.residualDb) << c.captureLength << " lag " << c.maxLag;
        EXPECT_EQ (a.gain, expected.gain) << c.captureLength << " lag " << c.maxLag;
    }

    // A capture that repeats every 8 samples matches equally at every lag
    // that is a multiple of 8 and keeps the whole overlap (0 to 40 here):
    // the exact tie goes to the first of them, so a sum rounded differently
    // at one lag would move the result.
    std::vector<double> periodic (400), pattern (200);
    for (std::size_t k = 0; k < periodic.size(); ++k)
        periodic[k] = std::sin (0.3 + 2.0 * std::numbers::pi * static_cast<double> (k % 8) / 8.0);
    for (std::size_t k = 0; k < pattern.size(); ++k)
        pattern[k] = periodic[k] + 0.25 * std::cos (0.11 * static_cast<double> (k));
    const auto expected = lagByLag (periodic, 400, pattern, 150, 40, 1);
    const auto a = alignCapture (periodic.data(), 400, pattern.data(), 200, 150, 40, 1);
    EXPECT_EQ (a.lag, expected.lag);
    EXPECT_EQ (a.residualDb, expected.residualDb);
}

TEST (HitMatching, MedianOfOddAndEvenCounts)
{
    const std::vector<double> values{ 9.0, 4.0, 7.0, 1.0, 8.0, 2.0, 6.0 };
    const struct
    {
        std::size_t from, to;
        double median;
    } cases[] = {
        { 0, 7, 6.0 },                // 1 2 4 6 7 8 9
        { 0, 6, 5.5 },                // 1 2 4 7 8 9: (4 + 7) / 2
        { 2, 4, 4.0 },                // 7 1
        { 3, 4, 1.0 }, { 1, 5, 5.5 }, // 4 7 1 8
        { 4, 4, 0.0 },                // empty
    };
    std::vector<double> scratch (values.size());
    for (const auto& c : cases)
        EXPECT_EQ (medianOf (values.data(), c.from, c.to, scratch.data()), c.median) << c.from << ".." << c.to;
}

TEST (HitMatching, StridedCorrelationSumsEveryStrideth)
{
    const double a[] = { 1.0, 100.0, 2.0, 100.0, 3.0 };
    const double b[] = { 4.0, -1.0, 5.0, -1.0, 6.0 };
    const Correlation c = stridedCorrelation (a, b, 3, 2);
    EXPECT_EQ (c.cross, 1.0 * 4.0 + 2.0 * 5.0 + 3.0 * 6.0);
    EXPECT_EQ (c.energy, 1.0 + 4.0 + 9.0);
    EXPECT_EQ (stridedCorrelation (a, b, 0, 1).energy, 0.0);
}

TEST (HitMatching, CaptureAlignsWithItsCandidate)
{
    // The capture repeats the candidate gain times as loud and shift samples
    // later. (One that starts inside the candidate, a negative lag, is never
    // an exact fit: the candidate's energy is taken over its whole compared
    // length.)
    const auto candidate = kick (3000);
    const struct
    {
        std::int32_t maxLag, step, shift;
        double gain;
    } cases[] = {
        { 32, 1, 5, 2.0 },
        { 32, 1, 0, 0.5 },
        { 32, 1, 32, 1.0 },
        { 70, 2, 5, 2.0 }, // coarse search on even lags, then every lag around the best
        { 70, 2, 13, 3.0 },
        { 139, 4, 37, 0.8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shift " << c.shift << ", step " << c.step);
        std::vector<double> capture (4000, 0.0);
        for (std::size_t k = 0; k < candidate.size(); ++k)
        {
            const auto at = static_cast<std::ptrdiff_t> (k) + c.shift;
            if (at >= 0 && at < static_cast<std::ptrdiff_t> (capture.size()))
                capture[static_cast<std::size_t> (at)] = c.gain * candidate[k];
        }
        const CaptureAlignment a = alignCapture (capture.data(), 4000, candidate.data(), 3000, 2205, c.maxLag, c.step);
        EXPECT_EQ (a.lag, c.shift);
        EXPECT_NEAR (a.gain, c.gain, 1e-12 * c.gain);
        EXPECT_LT (a.residualDb, -45.0);
    }
}

TEST (HitMatching, ResidualOfPoorAndBrokenFits)
{
    // Shapes that agree only to -35 dB stay above the -40 dB match threshold.
    const auto candidate = kick (2205);
    std::vector<double> capture = candidate;
    const double leak = std::pow (10.0, -35.0 / 20.0);
    for (std::size_t k = 0; k < capture.size(); ++k)
        capture[k] += leak * 0.8 * std::sin (0.37 * static_cast<double> (k));
    const CaptureAlignment poor = alignCapture (capture.data(), 2205, candidate.data(), 2205, 2205, 32, 1);
    EXPECT_GT (poor.residualDb, -40.0);
    EXPECT_LT (poor.residualDb, -30.0);

    // A non-finite sample in either waveform never scores as a match.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : { nan, inf, -inf })
    {
        std::vector<double> broken = candidate;
        broken[100] = bad;
        EXPECT_EQ (alignCapture (broken.data(), 2205, candidate.data(), 2205, 2205, 32, 1).residualDb, 0.0);
        EXPECT_EQ (alignCapture (candidate.data(), 2205, broken.data(), 2205, 2205, 32, 1).residualDb, 0.0);
    }
    EXPECT_EQ (alignmentResidualDb (nan, 1.0, 1.0), 0.0);

    // Silence, or nothing to compare: an empty overlap is a residual of 0 dB.
    const std::vector<double> silence (2205, 0.0);
    EXPECT_EQ (alignCapture (silence.data(), 2205, candidate.data(), 2205, 2205, 32, 1).residualDb, 0.0);
    EXPECT_EQ (alignCapture (candidate.data(), 0, candidate.data(), 2205, 2205, 32, 1).residualDb, 0.0);
}

TEST (HitMatching, WaveformFitReadsTheRingAcrossItsEnd)
{
    const auto hit = kick (441);
    std::vector<double> ring (1082, 0.0);
    const std::int64_t at = 1000; // wraps after 82 samples
    for (std::int64_t k = 0; k < 441; ++k)
        ring[static_cast<std::size_t> ((at + k) % 1082)] = 0.5 * hit[static_cast<std::size_t> (k)];
    const SampleRing view{ ring.data(), ring.size() };
    const WaveformFit fit = fitWaveform (view, at, hit.data(), 441);
    EXPECT_NEAR (fit.gain, 0.5, 1e-12);
    EXPECT_LT (fit.residual, 1e-24);

    const WaveformFit off = fitWaveform (view, at + 3, hit.data(), 441);
    EXPECT_GT (off.residual, 1e-4);
    EXPECT_EQ (view[-1], ring[1081]);
}
