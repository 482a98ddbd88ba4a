#include "engine/ToneEstimator.h"
#include "engine/AllocationCounter.h"
#include "engine/BandLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
using cd = std::complex<double>;
constexpr double pi = std::numbers::pi;

// The key's band layout, its bands below 600 Hz, and one bandwidth divisor
// for all of them (the estimator takes them as given).
struct KeyLayout
{
    double rate;
    bool hd;
    std::int32_t lowestBandDelay;
    std::vector<double> centres = makeBandLayout (rate, hd);
    std::size_t lowBandCount = countLow (centres);
    std::vector<double> divisors = std::vector<double> (lowBandCount, hd ? 8.0 : 5.0);

    static std::size_t countLow (const std::vector<double>& centres)
    {
        std::size_t n = 0;
        while (n < centres.size() && centres[n] < 600.0)
            ++n;
        return n;
    }

    void prepare (ToneEstimator& e) const { e.prepare (rate, centres, lowBandCount, divisors, lowestBandDelay); }
};

const KeyLayout setups[] = {
    { 44100.0, false, 752 },
    { 44100.0, true, 1274 },
    { 48000.0, false, 816 },
    { 48000.0, true, 1382 },
    { 96000.0, true, 2764 },
};

using Signal = std::function<cd (int)>;

// A steady analytic tone at hz, seen at one history sample per decimation.
Signal tone (double hz, cd amplitude, const KeyLayout& s, int decimation)
{
    const double beta = 2.0 * pi * hz * decimation / s.rate;
    return [=] (int n) { return amplitude * std::polar (1.0, beta * n); };
}

void push (ToneEstimator& e, const Signal& x, int first, int count)
{
    for (int n = first; n < first + count; ++n)
    {
        const cd v = x (n);
        e.pushSample (v.real(), v.imag());
    }
}

// Calls processHop for the next hop on which a run is due; returns its result.
struct HopClock
{
    std::int64_t hop = 0;

    double runNow (ToneEstimator& e)
    {
        hop += e.runPeriod - (hop % e.runPeriod);
        return e.processHop (64 * hop); // hop index hop - 1 ends now
    }
};

// Magnitude response of band b's four-stage gammatone at theta radians per
// input sample: (1 - r) / (1 - r e^{i (theta - w)}), to the fourth power.
double bandMagnitude (const KeyLayout& s, std::size_t b, double theta)
{
    const double f = s.centres[b];
    const double r = std::exp (-2.0 * pi * erb (f) / s.divisors[b] / 0.982 / s.rate);
    const double w = 2.0 * pi * f / s.rate;
    return std::pow (std::abs ((1.0 - r) / (1.0 - r * std::polar (1.0, theta - w))), 4.0);
}

// What the model's band powers stand for: the window average of the power of
// the tones weighted by the band's magnitude response, times the analyser's
// level factor 0.7 squared.
double expectedBandPower (const KeyLayout& s, std::size_t b, const std::vector<std::pair<double, cd>>& tones,
    int decimation, int first, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < length; ++n)
    {
        cd weighted = 0.0;
        for (const auto& [hz, amplitude] : tones)
            weighted +=
                bandMagnitude (s, b, 2.0 * pi * hz / s.rate) * tone (hz, amplitude, s, decimation) (first + int (n));
        sum += std::norm (weighted);
    }
    return 0.49 * sum / double (length);
}

bool outputsAreZero (const ToneEstimator& e)
{
    if (e.confidence != 0.0 || e.fitQuality != 0.0 || e.delayedFitQuality() != 0.0)
        return false;
    for (std::size_t b = 0; b < e.bandCount; ++b)
        if (e.bandPower[b] != 0.0 || e.delayedBandPowers()[b] != 0.0)
            return false;
    return true;
}
} // namespace

//==============================================================================
TEST (ToneEstimator, SizesFollowRateAndBandDelay)
{
    const struct
    {
        double rate;
        std::int32_t delay;
        int d, p;
        std::size_t n, half, m, holdStart, holdLength, delayHops;
    } cases[] = {
        { 44100.0, 752, 16, 4, 95, 47, 48, 32, 31, 0 },
        { 44100.0, 1274, 16, 4, 160, 80, 81, 54, 53, 0 },
        { 48000.0, 1382, 16, 4, 173, 86, 87, 58, 57, 0 },
        // A short or missing band delay keeps the shortest window, 27 samples.
        { 44100.0, 100, 16, 4, 27, 13, 14, 9, 9, 0 },
        { 44100.0, 0, 16, 4, 27, 13, 14, 9, 9, 0 },
        { 44100.0, -5, 16, 4, 27, 13, 14, 9, 9, 0 },
        { 22050.0, 376, 8, 2, 95, 47, 48, 32, 31, 0 },
        { 32000.0, 752, 16, 3, 95, 47, 48, 32, 31, 0 },
        { 88200.0, 1504, 32, 8, 95, 47, 48, 32, 31, 0 },
        { 96000.0, 1504, 32, 9, 95, 47, 48, 32, 31, 0 },
        { 176400.0, 3008, 64, 16, 95, 47, 48, 32, 31, 0 },
        { 192000.0, 3008, 64, 17, 95, 47, 48, 32, 31, 0 },
        // Above 192 kHz the decimation stays at 64; below 2.7 kHz it is 1.
        { 768000.0, 3008, 64, 70, 95, 47, 48, 32, 31, 0 },
        { 2000.0, 40, 1, 1, 81, 40, 41, 27, 27, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, band delay " << c.delay);
        ToneEstimator e;
        e.prepare (c.rate, makeBandLayout (c.rate, false), 63, {}, c.delay);
        EXPECT_EQ (e.decimation, c.d);
        EXPECT_EQ (e.runPeriod, c.p);
        EXPECT_EQ (e.historyLength, c.n);
        EXPECT_EQ (e.halfLength, c.half);
        EXPECT_EQ (e.correlationSize, c.m);
        EXPECT_EQ (e.holdoutStart, c.holdStart);
        EXPECT_EQ (e.holdoutLength, c.holdLength);
        EXPECT_EQ (e.outputDelayHops, c.delayHops);
        EXPECT_EQ (e.history.size(), 2 * c.n);
        EXPECT_EQ (e.basis.size(), c.m * ToneEstimator::subspaceWidth);
        EXPECT_EQ (e.confidenceRing.size(), c.delayHops + 1);
    }

    // Band counts: every low band of the layout, never more centres than given.
    for (const auto& s : setups)
    {
        ToneEstimator e;
        s.prepare (e);
        EXPECT_EQ (e.bandCount, s.lowBandCount);
        EXPECT_EQ (e.bandCount, s.hd ? 188u : 63u);
        EXPECT_EQ (e.bandPowerRing.size(), s.lowBandCount);
    }
    ToneEstimator few;
    few.prepare (44100.0, { 30.0, 40.0 }, 63, {}, 752);
    EXPECT_EQ (few.bandCount, 2u);

    // Before any preparation: the 44.1 kHz Normal settings and no storage.
    const ToneEstimator fresh;
    EXPECT_EQ (fresh.decimation, 16);
    EXPECT_EQ (fresh.runPeriod, 4);
    EXPECT_EQ (fresh.historyLength, 95u);
    EXPECT_EQ (fresh.correlationSize, 48u);
    EXPECT_EQ (fresh.holdoutStart, 32u);
    EXPECT_EQ (fresh.holdoutLength, 31u);
    EXPECT_EQ (fresh.lastHop, -1);
    EXPECT_EQ (fresh.bandCount, 0u);
    EXPECT_TRUE (fresh.history.empty());
}

TEST (ToneEstimator, UnpreparedEstimatorDoesNothing)
{
    ToneEstimator e;
    e.pushSample (1.0, 0.0);
    EXPECT_EQ (e.samplesWritten, 0);
    EXPECT_EQ (e.processHop (256), 0.0);
    EXPECT_EQ (e.lastHop, -1);
    EXPECT_EQ (e.delayedFitQuality(), 0.0);
    EXPECT_EQ (e.delayedBandPowers(), nullptr);
}

//==============================================================================
TEST (ToneEstimator, OneSteadyToneIsFoundWithFullConfidence)
{
    for (const auto& s : setups)
    {
        for (const double hz : { 45.0, 98.0, 310.0 })
        {
            SCOPED_TRACE (testing::Message() << s.rate << (s.hd ? " HD " : " Normal ") << hz << " Hz");
            ToneEstimator e;
            s.prepare (e);
            const cd amplitude = std::polar (0.3, 1.1);
            const auto x = tone (hz, amplitude, s, e.decimation);
            // Two and a half windows, so the latest one wraps in the ring.
            const int count = int (e.historyLength * 5 / 2);
            push (e, x, 0, count);
            HopClock clock;
            EXPECT_EQ (clock.runNow (e), 1.0);
            EXPECT_EQ (e.confidence, 1.0);
            EXPECT_EQ (e.fitQuality, 1.0);
            EXPECT_EQ (e.delayedFitQuality(), 1.0);

            const int first = count - int (e.historyLength);
            double peak = 0.0;
            std::size_t peakBand = 0;
            for (std::size_t b = 0; b < e.bandCount; ++b)
            {
                const double expected = expectedBandPower (s, b, { { hz, amplitude } }, e.decimation, first, 1);
                ASSERT_NEAR (e.delayedBandPowers()[b], expected, 1e-7 * expected + 1e-30) << "band " << b;
                if (e.bandPower[b] > peak)
                {
                    peak = e.bandPower[b];
                    peakBand = b;
                }
            }
            // The strongest band is the one centred nearest the tone, at the
            // analyser's reading of it: 0.49 |c|^2 near the centre.
            EXPECT_LT (std::abs (std::log2 (s.centres[peakBand] / hz)), s.hd ? 1.0 / 72 + 1e-9 : 1.0 / 24 + 1e-9);
            EXPECT_LE (peak, 0.49 * 0.09 * (1 + 1e-12));
        }
    }
}

TEST (ToneEstimator, TwoTonesAFewSemitonesApartAreSeparated)
{
    for (const auto& s : setups)
    {
        SCOPED_TRACE (testing::Message() << s.rate << (s.hd ? " HD" : " Normal"));
        ToneEstimator e;
        s.prepare (e);
        const std::vector<std::pair<double, cd>> tones{ { 60.0, std::polar (0.5, 0.2) },
            { 80.0, std::polar (0.25, -2.0) } };
        const auto lower = tone (tones[0].first, tones[0].second, s, e.decimation);
        const auto upper = tone (tones[1].first, tones[1].second, s, e.decimation);
        const Signal both = [&] (int n) { return lower (n) + upper (n); };
        const int count = int (e.historyLength) + 7;
        push (e, both, 0, count);
        HopClock clock;
        EXPECT_EQ (clock.runNow (e), 1.0);
        EXPECT_EQ (e.fitQuality, 1.0);

        const int first = count - int (e.historyLength);
        auto bandNearest = [&] (double hz)
        {
            std::size_t best = 0;
            for (std::size_t b = 0; b < e.bandCount; ++b)
                if (std::abs (std::log (s.centres[b] / hz)) < std::abs (std::log (s.centres[best] / hz)))
                    best = b;
            return best;
        };
        for (std::size_t b = 0; b < e.bandCount; ++b)
        {
            const double expected = expectedBandPower (s, b, tones, e.decimation, first, e.historyLength);
            ASSERT_NEAR (e.bandPower[b], expected, 1e-7 * expected + 1e-30) << "band " << b;
        }
        // Each tone stands in its own band; the band between them, near
        // 69.3 Hz, holds far less than either.
        const double low = e.bandPower[bandNearest (60.0)];
        const double high = e.bandPower[bandNearest (80.0)];
        const double between = e.bandPower[bandNearest (std::sqrt (60.0 * 80.0))];
        EXPECT_GT (low, 3.0 * high); // amplitudes 0.5 and 0.25
        EXPECT_LT (between, 0.1 * high);
    }
}

TEST (ToneEstimator, NoiseGivesNoConfidence)
{
    const KeyLayout& s = setups[0];
    ToneEstimator e;
    s.prepare (e);
    std::mt19937 random (9);
    std::normal_distribution<double> normal (0.0, 0.1);
    const Signal noise = [&] (int) { return cd (normal (random), normal (random)); };
    HopClock clock;
    for (int run = 0; run < 5; ++run)
    {
        push (e, noise, 0, int (e.historyLength));
        EXPECT_LT (clock.runNow (e), 0.1) << run;
        EXPECT_LT (e.fitQuality, 0.1) << run;
    }

    // A tone after the noise is found again on the basis the noise left.
    push (e, tone (120.0, 0.2, s, e.decimation), 0, int (e.historyLength));
    EXPECT_EQ (clock.runNow (e), 1.0);
    EXPECT_EQ (e.fitQuality, 1.0);
}

TEST (ToneEstimator, FailedRunsLeaveZeroOutputs)
{
    // Each window follows a run that found a tone, so a failure must clear.
    const KeyLayout& s = setups[0];
    const double beta = 2.0 * pi * 100.0 * 16 / s.rate;
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        Signal x;
        int count;
    } cases[] = {
        { "silence", [] (int) { return cd (0.0); }, 95 },
        { "below the energy floor", [] (int) { return cd (1e-11, 0.0); }, 95 },
        { "fewer samples than the window", [&] (int n) { return std::polar (1.0, beta * n); }, 94 },
        { "a NaN sample", [&] (int n) { return n == 50 ? cd (std::nan ("")) : std::polar (1.0, beta * n); }, 95 },
        { "an infinite sample", [&] (int n) { return n == 3 ? cd (0.0, inf) : std::polar (1.0, beta * n); }, 95 },
        { "a fast decay", [&] (int n) { return std::polar (std::pow (0.7, n), beta * n); }, 95 },
        { "a fast growth", [&] (int n) { return std::polar (std::pow (1.25, n), beta * n); }, 95 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ToneEstimator e;
        s.prepare (e);
        push (e, tone (100.0, 0.5, s, e.decimation), 0, 95);
        HopClock clock;
        ASSERT_EQ (clock.runNow (e), 1.0);

        if (c.count < 95)
            e.reset();
        push (e, c.x, 0, c.count);
        EXPECT_EQ (clock.runNow (e), 0.0);
        EXPECT_TRUE (outputsAreZero (e));
    }

    // The history is never changed by a run: once the bad sample has left
    // the window, the tone is found again.
    ToneEstimator e;
    s.prepare (e);
    HopClock clock;
    push (e, cases[3].x, 0, 95);
    EXPECT_EQ (clock.runNow (e), 0.0);
    push (e, cases[3].x, 95, 95);
    EXPECT_EQ (clock.runNow (e), 1.0);
}

//==============================================================================
TEST (ToneEstimator, RunsOnEveryPthHopOnce)
{
    const KeyLayout& s = setups[0];
    ToneEstimator e;
    s.prepare (e);
    ASSERT_EQ (e.runPeriod, 4);
    push (e, tone (100.0, 0.5, s, e.decimation), 0, 95);

    // Hops 0, 1, 2 end at samples 64, 128, 192: no run; hop 3 (sample 256) runs.
    for (const std::int64_t count : { 0, 64, 128, 192 })
    {
        EXPECT_EQ (e.processHop (count), 0.0) << count;
        EXPECT_EQ (e.lastHop, count / 64 - 1);
    }
    EXPECT_EQ (e.processHop (256), 1.0);
    EXPECT_EQ (e.lastHop, 3);

    // A second call for the same hop runs nothing: the silence now in the
    // window would have cleared the outputs.
    push (
        e, [] (int) { return cd (0.0); }, 0, 95);
    EXPECT_EQ (e.processHop (256), 1.0);
    EXPECT_EQ (e.processHop (300), 1.0);
    EXPECT_EQ (e.processHop (512), 0.0); // hop 7 runs

    // reset keeps the sizes and restarts the schedule and the basis.
    e.reset();
    EXPECT_EQ (e.lastHop, -1);
    EXPECT_EQ (e.samplesWritten, 0);
    EXPECT_EQ (e.history.size(), 190u);
    EXPECT_EQ (e.basis.re[0], 1.0);
    EXPECT_EQ (e.basis.re[13], 1.0); // (1, 1) of the M x 12 identity
}

TEST (ToneEstimator, WorkDoneOnTheHopsBeforeARunChangesNoBit)
{
    // One estimator is called on every hop and sums what it can of the next
    // run ahead; the other only on the hops that run, so it forms every run
    // from scratch. Same pushes, including an extra sample now and then (the
    // run then finds its window moved and starts afresh), a silent stretch
    // and a reset in the middle: every run gives the same bits.
    for (const auto& s : setups)
    {
        SCOPED_TRACE (testing::Message() << s.rate << (s.hd ? " HD" : " Normal"));
        ToneEstimator ahead, plain;
        s.prepare (ahead);
        s.prepare (plain);
        std::mt19937 random (12);
        std::normal_distribution<double> normal (0.0, 0.05);
        const auto x = tone (82.0, 0.4, s, ahead.decimation);
        int n = 0;
        int runs = 0;
        for (std::int64_t hop = 0; hop < 400; ++hop)
        {
            const bool silent = hop >= 150 && hop < 200;
            const int count = 64 / ahead.decimation + (hop % 37 == 5 ? 1 : 0);
            for (int i = 0; i < count; ++i, ++n)
            {
                const cd v = silent ? cd (0.0) : x (n) + cd (normal (random), normal (random));
                ahead.pushSample (v.real(), v.imag());
                plain.pushSample (v.real(), v.imag());
            }
            if (hop == 290)
            {
                ahead.reset();
                plain.reset();
            }
            ahead.processHop (64 * (hop + 1));
            if (hop % plain.runPeriod != plain.runPeriod - 1)
                continue;
            plain.processHop (64 * (hop + 1));
            ++runs;
            ASSERT_EQ (std::memcmp (&ahead.confidence, &plain.confidence, sizeof (double)), 0) << hop;
            ASSERT_EQ (std::memcmp (&ahead.fitQuality, &plain.fitQuality, sizeof (double)), 0) << hop;
            ASSERT_EQ (ahead.bandPower, plain.bandPower) << hop;
            ASSERT_EQ (
                std::memcmp (ahead.basis.re.data(), plain.basis.re.data(), ahead.basis.size() * sizeof (double)), 0);
            ASSERT_EQ (
                std::memcmp (ahead.basis.im.data(), plain.basis.im.data(), ahead.basis.size() * sizeof (double)), 0);
        }
        EXPECT_GT (ahead.fitQuality + plain.fitQuality,
            0.0); // the last runs found the tone
        EXPECT_GE (runs, 400 / 17);
    }
}

TEST (ToneEstimator, DelayedOutputsComeOneHopLate)
{
    // The preparation never delays by a hop (the window centre lands within
    // a quarter hop of the slowest band's delay), so the ring is sized here.
    const KeyLayout& s = setups[0];
    ToneEstimator e;
    s.prepare (e);
    e.outputDelayHops = 1;
    e.confidenceRing.assign (2, 0.0);
    e.fitQualityRing.assign (2, 0.0);
    e.bandPowerRing.assign (2 * e.ringRowLength(), 0.0);

    push (e, tone (100.0, 0.5, s, e.decimation), 0, 95);
    EXPECT_EQ (e.processHop (256), 0.0); // the run's result is still in the ring
    EXPECT_EQ (e.delayedFitQuality(), 0.0);
    EXPECT_EQ (e.delayedBandPowers()[40], 0.0);
    EXPECT_EQ (e.confidence, 1.0);
    EXPECT_EQ (e.processHop (320), 1.0);
    EXPECT_EQ (e.delayedFitQuality(), 1.0);
    EXPECT_EQ (e.delayedBandPowers()[40], e.bandPower[40]);
    EXPECT_GT (e.bandPower[40], 0.0);
}

TEST (ToneEstimator, NoLowBandsStillGradesTheModel)
{
    const auto centres = makeBandLayout (44100.0, false);
    std::vector<double> high;
    for (const double c : centres)
        if (c >= 600.0)
            high.push_back (c);
    ToneEstimator e;
    e.prepare (44100.0, high, 0, {}, 752);
    EXPECT_EQ (e.bandCount, 0u);
    EXPECT_EQ (e.bandPowerRing.size(), 1u);
    push (e, tone (100.0, 0.5, setups[0], e.decimation), 0, 95);
    EXPECT_EQ (e.processHop (256), 1.0);
    EXPECT_EQ (e.delayedFitQuality(), 1.0);
    EXPECT_NE (e.delayedBandPowers(), nullptr);
}

TEST (ToneEstimator, AudioThreadCallsDoNotAllocate)
{
    for (const auto& s : setups)
    {
        ToneEstimator e;
        s.prepare (e);
        std::mt19937 random (4);
        std::normal_distribution<double> normal (0.0, 0.01);
        const auto x = tone (70.0, 0.4, s, e.decimation);
        allocations = 0;
        countAllocations = true;
        for (int hop = 1; hop < 200; ++hop)
        {
            for (int i = 0; i < 64 / e.decimation + 1; ++i)
            {
                const cd v = x (hop * 8 + i) + cd (normal (random), normal (random));
                e.pushSample (v.real(), v.imag());
            }
            e.processHop (64 * hop);
        }
        e.reset();
        countAllocations = false;
        EXPECT_EQ (allocations, 0);
    }
}
