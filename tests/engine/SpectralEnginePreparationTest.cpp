/*
 * Prepares engines at 44.1 and 48 kHz in Normal and HD quality and compares what prepare() leaves
 * in their members with fixed figures or with values worked out again here. No sample is
 * processed, so the results depend on the settings, the rate and the quality alone. The checks
 * cover latencies and hop delays, buffer sizes, filter coefficients, and the tables that link
 * neighbouring bands. One engine may be prepared repeatedly: measurements and designs stay while
 * the rate stays and are redone when it changes. Settings given before prepare() already count in
 * the delays it sets up.
 */
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using velmora::sorbane::EngineSettings;
using velmora::sorbane::SpectralEngine;

TEST (SpectralEnginePreparation, FiguresPerRateAndQuality)
{
    // The columns depend on each other. The margin adds 10 ms to the latency in both qualities:
    // 848 + 441 = 1289 at 44.1 kHz and 912 + 480 = 1392 at 48 kHz.
    const struct
    {
        double rate;
        bool hd;
        std::size_t bands;
        // The flag delays are the distance from the flag reference to the latency in hops of 64
        // samples, rounded to the nearest: (1370 - 122) / 64 = 19.5 gives 20, and with the margin
        // (1811 - 122) / 64 = 26.4 gives 26.
        int latency, marginLatency, flagReference, flagDelay, flagDelayMargin, maxHops, fullHops, rearm, capacity;
    } cases[] = {
        {44100.0, false, 123, 848, 1289, 122, 11, 18, 41, 4, 18, 4924},
        {44100.0, true, 369, 1370, 1811, 122, 20, 26, 41, 4, 18, 4924},
        {48000.0, false, 124, 912, 1392, 125, 12, 20, 45, 5, 19, 5370},
        {48000.0, true, 370, 1478, 1958, 125, 21, 29, 45, 5, 19, 5370},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.hd ? " HD" : " Normal"));
        SpectralEngine engine;
        engine.prepare (c.rate, c.hd);

        EXPECT_EQ (engine.bandCount, c.bands);
        EXPECT_EQ (engine.paddedBandCount, c.bands + 2);
        EXPECT_EQ (engine.bandCentres.size(), c.bands);
        EXPECT_EQ (engine.preparedLatency, c.latency);
        EXPECT_EQ (engine.preparedMarginLatency, c.marginLatency);
        // With default settings neither margin nor bass lookahead is on, so the latency in force
        // is the one without margin, and the flag delay below follows the same choice.
        EXPECT_EQ (engine.latency, c.latency);
        EXPECT_EQ (engine.flagReferenceLatency, c.flagReference);
        EXPECT_EQ (engine.transientDelayNoMargin, c.flagDelay);
        EXPECT_EQ (engine.transientDelayWithMargin, c.flagDelayMargin);
        EXPECT_EQ (engine.transientDelayHops, c.flagDelay);
        // The ring is as long as the larger of the two flag delays, so switching the margin on
        // later needs no new memory.
        EXPECT_EQ (engine.onsetDetectors[1].flagRing.size(), static_cast<std::size_t> (c.flagDelayMargin));
        EXPECT_EQ (engine.lookaheadMaxHops, c.maxHops);
        EXPECT_EQ (engine.lookaheadFullHops, c.fullHops);
        EXPECT_EQ (engine.rearmHops, c.rearm);
        // The capacity is the same for both qualities and covers the longer one. At 48 kHz, HD
        // with margin and bass lookahead takes 1958 + 64 * 45 = 4838 samples, and 480 samples of
        // lookahead on top still fit in 5370.
        EXPECT_EQ (engine.wetDelay.maxDelay(), c.capacity);
        EXPECT_EQ (engine.wetDelay.delay, c.latency);
        EXPECT_EQ (engine.activeBellBank, &engine.bellBanks[c.hd ? 1 : 0]);
        EXPECT_EQ (engine.activeBellBank->analysisBandCount, c.bands);
        // Band 0 is the slowest band and sets the latency: 752 + 96 = 848 for Normal at 44.1 kHz.
        EXPECT_EQ (engine.bandDelays[c.hd ? 1 : 0][0] + 96, c.latency);

        // One-pole smoothing coefficients. The envelope attack moves once per sample with a time
        // constant of 1 ms; the two onset coefficients move once per hop, hence the 64, with 3 ms
        // and 60 ms.
        EXPECT_DOUBLE_EQ (engine.envelopeAttack, 1.0 - std::exp (-1.0 / (0.001 * c.rate)));
        EXPECT_DOUBLE_EQ (engine.onsetFastCoef, 1.0 - std::exp (-64.0 / (0.003 * c.rate)));
        EXPECT_DOUBLE_EQ (engine.onsetSlowCoef, 1.0 - std::exp (-64.0 / (0.06 * c.rate)));

        // Every sized buffer, so the audio path never has to allocate.
        const std::size_t n = c.bands;
        for (int ch = 0; ch < 2; ++ch)
        {
            // Padded arrays hold one extra cell at each end, so band i sits at index i + 1; arrays
            // of size n are indexed by the band itself.
            EXPECT_EQ (engine.currentGains (ch).size(), n + 2);
            EXPECT_EQ (engine.gainTargets[ch].size(), n + 2);
            EXPECT_EQ (engine.gainDeltas[ch].size(), n + 2);
            EXPECT_EQ (engine.keyLevels[ch].size(), n + 2);
            EXPECT_EQ (engine.cutDb[ch].size(), n + 2);
            EXPECT_EQ (engine.appliedCutDb[ch].size(), n);
            // One row of n bands for the current hop plus one for each hop of the longest
            // lookahead.
            EXPECT_EQ (engine.lookaheadHistory[ch].size(), static_cast<std::size_t> (c.maxHops + 1) * n);
            EXPECT_EQ (engine.keyAlignRings[ch].size(), engine.alignRingLength * n);
            EXPECT_EQ (engine.trackAlignRings[ch].size(), engine.alignRingLength * n);
            EXPECT_EQ (engine.keyAnalysers[ch].size(), n);
            EXPECT_EQ (engine.trackAnalysers[ch].size(), n);
        }
        EXPECT_EQ (engine.bandPoles.size(), n);
        EXPECT_EQ (engine.handoverCutDb.size(), n);
        EXPECT_EQ (engine.lookaheadHops.size(), n);
        EXPECT_TRUE (std::all_of (
            engine.currentGains (0).begin(), engine.currentGains (0).end(), [] (double g) { return g == 1.0; }));
    }
}

TEST (SpectralEnginePreparation, FiguresAt44kNormal)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    EXPECT_EQ (engine.bandDelays[0][0], 752);
    EXPECT_NEAR (engine.onsetFastCoef, 0.3835321, 1e-7);
    EXPECT_NEAR (engine.onsetSlowCoef, 0.0238973, 1e-7);
    EXPECT_NEAR (engine.envelopeAttack, 0.0224206, 1e-7);
    EXPECT_NEAR (engine.bandCentres.back(), 18794.55, 0.01);

    // The ring holds the deepest alignment, the flag delay and the key model's reach of 11 hops.
    const auto maxAlign = *std::max_element (engine.alignDelayHops.begin(), engine.alignDelayHops.end());
    // The extra slot is for the current hop: reading d hops back needs d + 1 slots, or the read
    // would land on the value just written.
    EXPECT_EQ (engine.alignRingLength, static_cast<std::size_t> (1 + std::max<std::int64_t> ({maxAlign, 11, 11})));

    const double expected[] = {0.2835409523, 0.6884293366, 0.8926406294, 0.9660345368, 0.9897830375, 0.9977616692};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR (engine.halfPiCoefficients[static_cast<std::size_t> (i)], expected[i], 1e-10) << i;
}

TEST (SpectralEnginePreparation, AlignmentHoldsEveryBandBackToTheSlowest)
{
    for (const bool hd : {false, true})
    {
        SpectralEngine engine;
        engine.prepare (48000.0, hd);
        // Band 0 has the longest delay, so it needs no alignment and each faster band waits for
        // the difference. A band 352 samples faster would wait 352 / 64 = 5.5, rounded to 6 hops;
        // integer division would give 5.
        const auto& delays = engine.bandDelays[hd ? 1 : 0];
        EXPECT_EQ (engine.alignDelayHops[0], 0);
        for (std::size_t i = 0; i < engine.bandCount; ++i)
        {
            // Rounded in floating point: (ref - own) / 64 to the nearest hop.
            ASSERT_EQ (engine.alignDelayHops[i], std::lround ((delays[0] - delays[i]) / 64.0)) << i;
            ASSERT_GE (engine.alignDelayHops[i], 0) << i;
            ASSERT_LT (static_cast<std::size_t> (engine.alignDelayHops[i]), engine.alignRingLength) << i;
        }
    }
}

TEST (SpectralEnginePreparation, RepeatedPreparationReusesMeasurementsAndDesigns)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);

    // Marks that only a new measurement or design would overwrite.
    engine.qualityLatencies[1] = 1370 + 1000;
    engine.bellBanks[0].inverseBand[0] = 12345.0;
    engine.bellBanks[1].inverseBand[0] = 54321.0;
    engine.modelBandDelays[1][0] = -7;
    // A copy, because the engine's own delays may be written again by the calls below.
    const auto normalDelays = engine.bandDelays[0];

    engine.prepare (44100.0, true);
    EXPECT_EQ (engine.bandCount, 369u);
    // The marked value 1370 + 1000 comes back as the latency, which proves that it was read from
    // the stored measurement.
    EXPECT_EQ (engine.preparedLatency, 2370);
    EXPECT_EQ (engine.modelBandDelays[1][0], -7);
    EXPECT_EQ (engine.bellBanks[0].inverseBand[0], 12345.0);
    EXPECT_EQ (engine.bellBanks[1].inverseBand[0], 54321.0);
    EXPECT_EQ (engine.activeBellBank, &engine.bellBanks[1]);

    engine.prepare (44100.0, false);
    EXPECT_EQ (engine.bandCount, 123u);
    EXPECT_EQ (engine.bandDelays[0], normalDelays);
    EXPECT_EQ (engine.bellBanks[0].inverseBand[0], 12345.0);

    // A new rate measures and designs again.
    engine.prepare (48000.0, false);
    // The rate changed while Normal was asked for, yet the HD latency, delays and bell bank are
    // new as well: a rate change renews both qualities, so a later switch finds nothing stale.
    EXPECT_EQ (engine.qualityLatencies[1], 1478);
    EXPECT_GT (engine.modelBandDelays[1][0], 0);
    EXPECT_NE (engine.bellBanks[0].inverseBand[0], 12345.0);
    EXPECT_NE (engine.bellBanks[1].inverseBand[0], 54321.0);
    EXPECT_EQ (engine.bellBanks[1].analysisBandCount, 370u);
}

TEST (SpectralEnginePreparation, QualityChangeGivesTheOtherQualitysLatencies)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    engine.prepare (44100.0, true);
    EXPECT_EQ (engine.preparedLatency, 1370);
    EXPECT_EQ (engine.preparedMarginLatency, 1811);
    EXPECT_EQ (engine.latency, 1370);
    EXPECT_EQ (engine.transientDelayHops, engine.transientDelayNoMargin);
}

TEST (SpectralEnginePreparation, SettingsInForceDecideTheLatencyAtOnce)
{
    SpectralEngine engine;
    EngineSettings s;
    s.marginOn = true;
    s.lookaheadSamples = 480;
    engine.setParameters (s);
    engine.prepare (48000.0, false);
    // The lookahead is not part of the latency member; it is added only in the wet delay, 1392 +
    // 480 = 1872.
    EXPECT_EQ (engine.latency, 1392);
    EXPECT_EQ (engine.transientDelayHops, engine.transientDelayWithMargin);
    EXPECT_EQ (engine.wetDelay.delay, 1392 + 480);
    // The line must start at its final delay. A fade from an earlier delay would let the first
    // output arrive at the wrong time.
    EXPECT_FALSE (engine.wetDelay.isCrossfading());

    s.bassLookahead = true;
    engine.setParameters (s);
    engine.prepare (48000.0, true);
    // Margin is still on, so the bass lookahead of 45 hops adds to the HD margin latency: 1958 +
    // 2880 = 4838, and 5318 in the wet delay with the lookahead.
    EXPECT_EQ (engine.latency, 1958 + 64 * 45);
    EXPECT_TRUE (engine.bassLookaheadActive);
    EXPECT_EQ (engine.wetDelay.delay, 1958 + 2880 + 480);
}

TEST (SpectralEnginePreparation, MarginNeighbourTable)
{
    const struct
    {
        bool hd;
        double divisor;
        std::size_t window;
    } cases[] = {{false, 1.0, 24}, {true, 2.0, 72}};
    for (const auto& c : cases)
    {
        SpectralEngine engine;
        engine.prepare (44100.0, c.hd);
        const auto& f = engine.bandCentres;
        const std::size_t n = engine.bandCount;
        // The rows lie end to end in one index array: row i runs from marginRowStart[i] up to, but
        // not including, marginRowStart[i + 1], so n rows need n + 1 starts.
        ASSERT_EQ (engine.marginRowStart.size(), n + 1);
        EXPECT_EQ (engine.marginRowStart.front(), 0u);
        EXPECT_EQ (engine.marginRowStart.back(), engine.marginNeighbourIndex.size());
        EXPECT_EQ (engine.marginNeighbourWeightDb.size(), engine.marginNeighbourIndex.size());

        for (std::size_t i = 0; i < n; ++i)
        {
            // Every band within the window lies in the row unless it is within half a bandwidth.
            const double e = velmora::sorbane::erb (f[i]);
            std::vector<std::size_t> expected;
            // The lower bound is tested before subtracting because the indices are unsigned and
            // would wrap below zero for the first bands.
            for (std::size_t j = i > c.window ? i - c.window : 0; j <= std::min (n - 1, i + c.window); ++j)
                if (std::abs (f[j] - f[i]) > 0.5 * e / c.divisor)
                    expected.push_back (j);

            const std::size_t begin = engine.marginRowStart[i], end = engine.marginRowStart[i + 1];
            ASSERT_LE (begin, end);
            const std::vector<std::size_t> listed (
                engine.marginNeighbourIndex.begin() + static_cast<std::ptrdiff_t> (begin),
                engine.marginNeighbourIndex.begin() + static_cast<std::ptrdiff_t> (end));
            ASSERT_EQ (listed, expected) << i;
            // The runs below and above the band, split where the hop's leakage scan splits them.
            const std::size_t split = engine.marginRowSplit[i];
            ASSERT_TRUE (begin <= split && split <= end) << i;
            for (std::size_t k = begin; k < end; ++k)
                ASSERT_EQ (engine.marginNeighbourIndex[k] < i, k < split) << i;
            // The band itself is at distance 0 and never listed, so at most one full window
            // remains on each side.
            ASSERT_LE (listed.size(), 2 * c.window);
            for (std::size_t k = begin; k < end; ++k)
            {
                // The weight is the power response of a fourth-order filter in dB: at ratio 1 it
                // is -40 * log10 (2) = -12.04.
                const double ratio = (f[engine.marginNeighbourIndex[k]] - f[i]) / (e / 0.982 / c.divisor);
                ASSERT_NEAR (engine.marginNeighbourWeightDb[k], -40.0 * std::log10 (1.0 + ratio * ratio), 1e-12);
            }

            // The spread range is the run of bands within half their own ERB.
            const std::size_t lo = engine.marginSpreadLo[i], hi = engine.marginSpreadHi[i];
            ASSERT_LE (lo, i);
            ASSERT_GE (hi, i);
            // The width comes from band m, not from band i, so the range need not be symmetric
            // around i. Both ends are inclusive, and the bands just outside must fail the same
            // test.
            for (std::size_t m = lo; m <= hi; ++m)
                ASSERT_LE (std::abs (f[i] - f[m]), 0.5 * velmora::sorbane::erb (f[m])) << i << " " << m;
            if (lo > 0)
                ASSERT_GT (std::abs (f[i] - f[lo - 1]), 0.5 * velmora::sorbane::erb (f[lo - 1]));
            if (hi + 1 < n)
                ASSERT_GT (std::abs (f[i] - f[hi + 1]), 0.5 * velmora::sorbane::erb (f[hi + 1]));
        }
    }
}
