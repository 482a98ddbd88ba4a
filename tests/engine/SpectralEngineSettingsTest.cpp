/*
 * Checks how the engine turns a settings record into its derived state: latency, wet delay, band
 * weights and attack, release and lookahead timing. Most tests prepare an engine, pass a record to
 * setParameters and read the engine's fields directly; a few also run samples through
 * processSample or apply settings before prepare. The record kept in engine.settings is a
 * normalised one, so the tests look both at what was stored and at what was derived from it.
 * Several tests change one record step by step, so their later expectations depend on the calls
 * before them.
 */
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using velmora::sorbane::EngineSettings;
using velmora::sorbane::SpectralEngine;

namespace
{
// The hop-rate coefficient of a time constant, turned back into "how many
// times faster than 1x" a band runs.
double speedOf (double coefficient, double timeMs, double sampleRate)
{
    // Inverts 1 - exp(-64 * speed / samples), where samples is the time constant in samples and 64
    // the hop length. At 5 ms and 44.1 kHz that is 220.5 samples, so a coefficient of about 0.2519
    // gives back a speed of 1. A coefficient of exactly 1 gives infinity, so instant timing has to
    // be tested on the coefficient itself.
    return -std::log (1.0 - coefficient) * timeMs * 0.001 * sampleRate / 64.0;
}

// The sample counts expected after this call hold for 44.1 kHz with the second argument false: a
// base latency of 848, and 441 samples for 10 ms.
void prepareNormal44k (SpectralEngine& engine)
{
    engine.prepare (44100.0, false);
}
} // namespace

TEST (SpectralEngineConstants, ReproduceTheirDefinitions)
{
    // Exact equality on purpose: however the constants are computed, they must round to these very
    // doubles, not merely come close.
    EXPECT_EQ (velmora::sorbane::C0, 16.351597831287414);
    EXPECT_EQ (velmora::sorbane::levelFloorDb, -243.09803919971486);
}

TEST (SpectralEngineLatency, AnalysisAndBassLookaheadLatencies)
{
    // The margin columns are 10 ms above the plain ones: 848 + 441 = 1289 and 1370 + 441 = 1811 at
    // 44.1 kHz, 912 + 480 = 1392 at 48 kHz. The bass column is a whole number of 64-sample hops:
    // 2624 is 41 hops and 2880 is 45.
    const struct
    {
        double rate;
        int normal, hd, normalMargin, hdMargin, bass;
    } cases[] = {
        {44100.0, 848, 1370, 1289, 1811, 2624},
        {48000.0, 912, 1478, 1392, 1958, 2880},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (SpectralEngine::analysisLatency (c.rate, false, false), c.normal) << c.rate;
        EXPECT_EQ (SpectralEngine::analysisLatency (c.rate, false, true), c.hd) << c.rate;
        EXPECT_EQ (SpectralEngine::analysisLatency (c.rate, true, false), c.normalMargin) << c.rate;
        EXPECT_EQ (SpectralEngine::analysisLatency (c.rate, true, true), c.hdMargin) << c.rate;
        EXPECT_EQ (SpectralEngine::bassLookaheadLatency (c.rate), c.bass) << c.rate;
    }
}

TEST (SpectralEngineSettings, EqualRecordLeavesARunningCrossfadeAlone)
{
    SpectralEngine engine;
    prepareNormal44k (engine);

    EngineSettings s;
    s.lookaheadSamples = 441;
    engine.setParameters (s);
    ASSERT_TRUE (engine.wetDelay.isCrossfading());
    EXPECT_EQ (engine.wetDelay.delay, 848 + 441);

    // 100 samples is well short of the 441-sample ramp, so the fade is still under way when the
    // same record arrives again. A restart would show as a changed rampPos, or as a previousDelay
    // other than 848.
    double l, r;
    for (int i = 0; i < 100; ++i)
        engine.processSample (0.1, 0.1, 0.0, 0.0, l, r);
    const auto position = engine.wetDelay.rampPos;

    engine.setParameters (s);
    EXPECT_EQ (engine.wetDelay.rampPos, position);
    EXPECT_EQ (engine.wetDelay.previousDelay, 848);
    EXPECT_EQ (engine.wetDelay.delay, 848 + 441);
}

TEST (SpectralEngineSettings, StereoFieldsOutsideSavedRoutingAreIgnored)
{
    // In these three modes the stored balance is stereoBalance with its sign flipped, while route
    // and stereoLink are held at 0 and true whatever the record says. The engine is not prepared
    // here, so the normalising must not depend on prepare.
    for (const int mode : {1, 2, 3})
    {
        SpectralEngine engine;
        EngineSettings s;
        s.processingMode = mode;
        s.stereoBalance = 0.5;
        engine.setParameters (s);
        EXPECT_EQ (engine.settings.balance, -0.5) << mode;
        EXPECT_EQ (engine.settings.route, 0);
        EXPECT_TRUE (engine.settings.stereoLink);

        // Taken after normalising, so the comparison covers the whole stored record: the legacy
        // fields changed next must leave no trace in any part that equality looks at.
        const EngineSettings before = engine.settings;
        s.balance = 0.7;
        s.route = 2;
        s.stereoLink = false;
        engine.setParameters (s);
        EXPECT_TRUE (engine.settings == before) << mode;

        s.stereoBalance = -0.5;
        engine.setParameters (s);
        EXPECT_EQ (engine.settings.balance, 0.5) << mode;

        // 3.0 is first cut to 1.0 and then negated, which gives -1.0.
        s.stereoBalance = 3.0; // limited before negation
        engine.setParameters (s);
        EXPECT_EQ (engine.settings.balance, -1.0) << mode;
    }

    // Saved routing takes the legacy fields and ignores stereo_balance.
    SpectralEngine engine;
    // The default processingMode is the saved routing. A stereoBalance of 1.0 would show up as
    // -1.0 if it leaked into this path.
    EngineSettings s;
    s.balance = 0.25;
    s.route = 1;
    s.stereoLink = false;
    s.stereoBalance = 1.0;
    engine.setParameters (s);
    EXPECT_EQ (engine.settings.balance, 0.25);
    EXPECT_EQ (engine.settings.route, 1);
    EXPECT_FALSE (engine.settings.stereoLink);
}

TEST (SpectralEngineSettings, MarginAndBassLookaheadMoveTheLatency)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    ASSERT_EQ (engine.latency, 848);

    // The wet delay is the latency plus the user's lookahead, here 1289 + 100 = 1389 samples. The
    // reported latency leaves the user's lookahead out.
    EngineSettings s;
    s.lookaheadSamples = 100;
    s.marginOn = true;
    engine.setParameters (s);
    EXPECT_EQ (engine.latency, 1289);
    EXPECT_EQ (engine.wetDelay.delay, 1289 + 100);
    EXPECT_EQ (engine.wetDelay.rampLength, 441);
    EXPECT_TRUE (engine.wetDelay.isCrossfading());
    EXPECT_EQ (engine.transientDelayHops, 18);

    // The two additions stack: 848 + 441 for the margin, then 2624 for the bass lookahead, 3913 in
    // all. Switching both off must lead back to exactly 848 and 11 hops, with nothing left over
    // from the earlier states.
    s.bassLookahead = true;
    engine.setParameters (s);
    EXPECT_EQ (engine.latency, 1289 + 2624);
    EXPECT_TRUE (engine.bassLookaheadActive);

    s.bassLookahead = false;
    s.marginOn = false;
    engine.setParameters (s);
    EXPECT_EQ (engine.latency, 848);
    EXPECT_FALSE (engine.bassLookaheadActive);
    EXPECT_EQ (engine.transientDelayHops, 11);
}

TEST (SpectralEngineSettings, MaskSwitchesOffWhatCannotWorkUnderIt)
{
    SpectralEngine engine;
    prepareNormal44k (engine);

    EngineSettings s;
    s.marginOn = true;
    s.bassLookahead = true;
    s.autoThreshold = true;
    s.holdMs = 20.0;
    s.lookaheadSamples = 50;
    engine.setParameters (s);
    ASSERT_EQ (engine.latency, 1289 + 2624);

    // The caller's record still has all four features set; it is the engine's stored copy that has
    // them cleared. Latency drops from 3913 to the plain 848, while the user's lookahead of 50
    // survives.
    s.mask = true;
    engine.setParameters (s);
    EXPECT_EQ (engine.latency, 848);
    EXPECT_EQ (engine.wetDelay.delay, 848 + 50);
    EXPECT_FALSE (engine.settings.marginOn);
    EXPECT_FALSE (engine.settings.bassLookahead);
    EXPECT_FALSE (engine.settings.autoThreshold);
    EXPECT_EQ (engine.settings.holdMs, 0.0);
    EXPECT_FALSE (engine.bassLookaheadActive);

    // Under Mask these switches reach nothing.
    const EngineSettings before = engine.settings;
    // Since the stored copy already holds these fields at their off values, changing them in the
    // caller's record normalises to an equal record.
    s.marginOn = false;
    s.bassLookahead = false;
    s.autoThreshold = false;
    s.holdMs = 5.0;
    engine.setParameters (s);
    EXPECT_TRUE (engine.settings == before);
}

TEST (SpectralEngineSettings, BassLookaheadStartsFromTheCutInForce)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    const std::size_t n = engine.bandCount;
    // gainTargets has a padding slot in front, so band j sits at index j + 1, while appliedCutDb
    // counts from 0. Linear gains become positive cuts in dB: -20 log10(0.5) = 6.0206 and -20
    // log10(0.1) = 20.
    engine.gainTargets[0][1] = 0.5;
    engine.gainTargets[1][n] = 0.1;

    EngineSettings s;
    s.bassLookahead = true;
    engine.setParameters (s);

    EXPECT_NEAR (engine.appliedCutDb[0][0], 6.0206, 1e-4);
    EXPECT_NEAR (engine.appliedCutDb[1][n - 1], 20.0, 1e-12);
    // Looking back by the maximum number of hops needs one slot more than that number, because the
    // current hop takes a slot too. Slots are stored one after another, n bands each.
    const std::size_t slots = static_cast<std::size_t> (engine.lookaheadMaxHops) + 1;
    ASSERT_EQ (engine.lookaheadHistory[0].size(), slots * n);
    // The whole history must repeat the cut in force. Slots left at zero would be read as "no cut"
    // when the lookahead starts, and the gain would jump.
    for (int c = 0; c < 2; ++c)
        for (std::size_t slot = 0; slot < slots; ++slot)
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_EQ (engine.lookaheadHistory[c][slot * n + j], engine.appliedCutDb[c][j]) << slot << " " << j;
}

TEST (SpectralEngineSettings, LookaheadChangeCrossfadesTheWetDelay)
{
    SpectralEngine engine;
    prepareNormal44k (engine);

    // A signal whose every sample names its index, so the wet tap can be read off.
    auto track = [] (int i) { return i < 0 ? 0.0 : 1.0 + i; };
    double l, r;
    int i = 0;
    // 2000 samples exceed the longer delay of 1289, so both taps already read real samples, not
    // the silence before index 0, when the fade begins.
    for (; i < 2000; ++i)
        engine.processSample (track (i), track (i), 0.0, 0.0, l, r);

    EngineSettings s;
    s.lookaheadSamples = 441;
    engine.setParameters (s);
    // The fade is linear and starts entirely on the old tap, as the fraction is 0 at k = 0. The
    // old tap reads 1153 + k and the new one 712 + k; they differ by 441, so the mix stays at 1153
    // up to rounding for the whole ramp.
    for (int k = 0; k < 441; ++k, ++i)
    {
        engine.processSample (track (i), track (i), 0.0, 0.0, l, r);
        const double fraction = k / 441.0;
        ASSERT_DOUBLE_EQ (l, track (i - 848) + fraction * (track (i - 848 - 441) - track (i - 848))) << k;
    }
    // After 441 samples the new tap stands alone and must match exactly. Its first value, at i =
    // 2441, is 2442 - 1289 = 1153, so the output joins the fade without a step.
    for (int k = 0; k < 100; ++k, ++i)
    {
        engine.processSample (track (i), track (i), 0.0, 0.0, l, r);
        ASSERT_EQ (l, track (i - 848 - 441));
    }
}

TEST (SpectralEngineSettings, WhichChangeRestartsWhichAnalysers)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    // Plants nonzero values in three separate stores; a value that is 0 after setParameters shows
    // that its store was restarted, and one still at 1 that it was left alone.
    auto mark = [&engine]
    {
        engine.trackAnalysers[0].envelope[3] = 1.0;
        engine.keyModelAnalysers[1][2].envelope[3] = 1.0;
        engine.modelHeld[0][3] = 1.0;
    };

    EngineSettings s;
    s.mask = true;
    mark();
    engine.setParameters (s); // track analysis starts: cleared
    EXPECT_EQ (engine.trackAnalysers[0].envelope[3], 0.0);
    EXPECT_EQ (engine.modelHeld[0][3], 0.0);
    EXPECT_EQ (engine.keyModelAnalysers[1][2].envelope[3], 1.0);

    s.mask = false;
    s.marginOn = true;
    mark();
    engine.setParameters (s); // from Mask to Margin the track analysis keeps running
    EXPECT_EQ (engine.trackAnalysers[0].envelope[3], 1.0);
    EXPECT_EQ (engine.modelHeld[0][3], 1.0);

    s.keyModel = true;
    engine.setParameters (s); // key model switch: its analysers and the held model restart
    EXPECT_EQ (engine.keyModelAnalysers[1][2].envelope[3], 0.0);
    EXPECT_EQ (engine.modelHeld[0][3], 0.0);
    EXPECT_EQ (engine.trackAnalysers[0].envelope[3], 1.0);
}

TEST (SpectralEngineSettings, TransientDelayChangeEmptiesTheFlagRings)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    // The ring already has 18 entries, the number of hops the margin delay needs, though the
    // current delay is 11. Turning the margin on therefore has to clear old flags, which would
    // otherwise be read at the wrong distance.
    ASSERT_EQ (engine.onsetDetectors[0].flagRing.size(), 18u);
    engine.onsetDetectors[0].flagRing[4] = 1;
    engine.onsetDetectors[1].ringPos = 7;

    EngineSettings s;
    s.threshold = -20.0; // same delay: the rings stay as they are
    engine.setParameters (s);
    EXPECT_EQ (engine.onsetDetectors[0].flagRing[4], 1);

    s.marginOn = true;
    engine.setParameters (s);
    EXPECT_EQ (engine.onsetDetectors[0].flagRing[4], 0);
    EXPECT_EQ (engine.onsetDetectors[1].ringPos, 0u);
}

TEST (SpectralEngineSettings, NanRecordIsAppliedEveryTime)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    EngineSettings s;
    // NaN compares unequal even to itself, so the check that skips an equal record cannot match
    // here.
    s.threshold = std::numeric_limits<double>::quiet_NaN();
    engine.setParameters (s);
    // A planted value outside the 0 to 1 range of the weights; it disappears if the weights are
    // computed again.
    engine.windowWeight[5] = 42.0;
    engine.setParameters (s); // never equal, so the timing is derived again
    EXPECT_NE (engine.windowWeight[5], 42.0);
}

TEST (SpectralEngineSettings, WorksBeforeThePreparation)
{
    SpectralEngine engine;
    EngineSettings s;
    s.marginOn = true;
    s.bassLookahead = true;
    s.lookaheadSamples = 10;
    engine.setParameters (s);
    // Before prepare the latency includes the margin but not the bass lookahead, even though that
    // is already flagged active. prepare then adds the 2624 samples and carries over the settings
    // given earlier.
    EXPECT_EQ (engine.latency, 1289);
    EXPECT_TRUE (engine.bassLookaheadActive);

    engine.prepare (44100.0, false);
    EXPECT_EQ (engine.latency, 1289 + 2624);
    EXPECT_EQ (engine.wetDelay.delay, 1289 + 2624 + 10);
    EXPECT_EQ (engine.transientDelayHops, 18);
}

//==============================================================================
TEST (SpectralEngineBandTiming, WindowWeights)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    const auto& f = engine.bandCentres;

    // The rows cover hard edges, flanks that just meet, flanks that overlap, uneven slopes, and a
    // window whose low edge lies above its high edge. In that last row no band satisfies both
    // limits, so all weights are 0.
    const struct
    {
        double lo, hi, loSlope, hiSlope;
    } cases[] = {
        {80.0, 8000.0, 1.0, 1.0},
        {80.0, 8000.0, 0.5, 0.5},
        {80.0, 8000.0, 0.0, 0.0},
        {100.0, 1000.0, 0.8, 0.3},
        {55.0, 20000.0, 0.2, 0.9},
        {8000.0, 80.0, 0.5, 0.5},
    };
    for (const auto& c : cases)
    {
        EngineSettings s;
        s.windowLoHz = c.lo;
        s.windowHiHz = c.hi;
        s.loSlope = c.loSlope;
        s.hiSlope = c.hiSlope;
        engine.setParameters (s);

        // Raised-cosine flanks in octaves; overlapping flanks meet at one point.
        const double a = 1.0 - c.hiSlope, b = 1.0 - c.loSlope;
        // a and b are the widths of the high and low flanks as fractions of the window. Slopes 0
        // and 0 give widths 1 and 1, which are scaled to meet at 0.5. Slopes 0.8 and 0.3 give 0.2
        // and 0.7, which fit, so weight 1 holds from 0.2 to 0.3.
        const double loEnd = a + b > 1.0 ? b / (a + b) : b;
        const double hiStart = a + b > 1.0 ? loEnd : 1.0 - a;
        for (std::size_t i = 0; i < engine.bandCount; ++i)
        {
            double expected = 0.0;
            if (c.lo <= f[i] && f[i] <= c.hi)
            {
                const double p = std::log (f[i] / c.lo) / std::log (c.hi / c.lo);
                expected = 1.0;
                // With a slope of 1 the flank has no width: loEnd is 0, p < 0 does not occur
                // inside the window, and the division by zero is never reached. The high side
                // works the same way with hiStart at 1.
                if (p < loEnd)
                    expected = 0.5 - 0.5 * std::cos (std::numbers::pi * p / loEnd);
                if (p > hiStart)
                    expected =
                        std::min (expected, 0.5 - 0.5 * std::cos (std::numbers::pi * (1.0 - p) / (1.0 - hiStart)));
            }
            ASSERT_NEAR (engine.windowWeight[i + 1], expected, 1e-12) << c.lo << " " << c.hi << " band " << i;
        }
        // The first and last entries are padding around the bands and must stay at zero weight.
        EXPECT_EQ (engine.windowWeight[0], 0.0);
        EXPECT_EQ (engine.windowWeight[engine.bandCount + 1], 0.0);
    }
}

TEST (SpectralEngineBandTiming, WindowEdgeCases)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    const std::size_t n = engine.bandCount;
    EngineSettings s;

    // Hard edges: everything inside the window at full weight.
    engine.setParameters (s);
    for (std::size_t i = 1; i <= n; ++i)
    {
        const double f = engine.bandCentres[i - 1];
        ASSERT_EQ (engine.windowWeight[i], (f >= 80.0 && f <= 8000.0) ? 1.0 : 0.0) << f;
    }

    // A band exactly at Window Lo sits at position 0, where a soft edge gives it nothing.
    s.windowLoHz = engine.bandCentres[40];
    s.loSlope = 0.5;
    s.hiSlope = 0.5;
    engine.setParameters (s);
    EXPECT_EQ (engine.windowWeight[41], 0.0);
    EXPECT_GT (engine.windowWeight[42], 0.0);

    // Slopes 0.5 and 0.5: the flanks meet in the middle of the window at full weight.
    s.windowLoHz = engine.bandCentres[30];
    s.windowHiHz = engine.bandCentres[70];
    engine.setParameters (s);
    EXPECT_NEAR (engine.windowWeight[51], 1.0, 1e-15);
    EXPECT_NEAR (engine.windowWeight[41], engine.windowWeight[61], 1e-12);
    EXPECT_NEAR (engine.windowWeight[41], 0.5, 1e-12);
}

TEST (SpectralEngineBandTiming, CurveBioAndTiltSpeedUps)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    const std::size_t n = engine.bandCount;
    const double fs = 44100.0;

    // The lowest band stays at 1x on all curves; the curve sets how fast the highest one runs. A
    // curve of 7 lies past the last choice and behaves like 2.
    const struct
    {
        int curve;
        double top;
    } curves[] = {{0, 1.0}, {1, 5.0}, {2, 9.0}, {7, 9.0}};
    for (const auto& c : curves)
    {
        EngineSettings s;
        s.curve = c.curve;
        engine.setParameters (s);
        EXPECT_NEAR (speedOf (engine.attackCoef[1], s.attackMs, fs), 1.0, 1e-9) << c.curve;
        EXPECT_NEAR (speedOf (engine.attackCoef[n], s.attackMs, fs), c.top, 1e-9) << c.curve;
        EXPECT_NEAR (speedOf (engine.releaseCoef[n], s.releaseMs, fs), c.top, 1e-9) << c.curve;
    }

    EngineSettings s;
    s.bio = true;
    engine.setParameters (s);
    for (std::size_t i : {std::size_t{1}, n / 2, n})
    {
        const double f = engine.bandCentres[i - 1];
        // Speed is proportional to the band's erb: a band with an erb of 132.639 runs at exactly
        // 1x, a narrower one slower and a wider one faster.
        EXPECT_NEAR (speedOf (engine.attackCoef[i], s.attackMs, fs), velmora::sorbane::erb (f) / 132.639, 1e-9);
    }

    // Tilt: a straight line in octaves across the window, up to 9x at the tilted end.
    s = {};
    s.windowLoHz = engine.bandCentres[20];
    s.windowHiHz = engine.bandCentres[80];
    for (const double tilt : {1.0, -1.0, 0.5})
    {
        s.timeTilt = tilt;
        engine.setParameters (s);
        const double atLo = speedOf (engine.attackCoef[21], s.attackMs, fs);
        const double atMid = speedOf (engine.attackCoef[51], s.attackMs, fs);
        const double atHi = speedOf (engine.attackCoef[81], s.attackMs, fs);
        // Band 50 is the middle of the window from 20 to 80, so it gets half of the extra speed. A
        // tilt of 0.5 gives 1x at the low end, 3x in the middle and 5x at the high end; a negative
        // tilt swaps the ends.
        const double full = 1.0 + 8.0 * std::abs (tilt);
        EXPECT_NEAR (tilt > 0 ? atHi : atLo, full, 1e-9) << tilt;
        EXPECT_NEAR (tilt > 0 ? atLo : atHi, 1.0, 1e-9) << tilt;
        EXPECT_NEAR (atMid, 1.0 + 4.0 * std::abs (tilt), 1e-9) << tilt;
        // Outside the window the position is clamped.
        EXPECT_NEAR (speedOf (engine.attackCoef[n], s.attackMs, fs), tilt > 0 ? full : 1.0, 1e-9) << tilt;
    }
}

TEST (SpectralEngineBandTiming, MaskMakesTimingInstant)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    EngineSettings s;
    s.mask = true;
    s.attackMs = 300.0;
    s.releaseMs = 2000.0;
    s.curve = 2;
    engine.setParameters (s);
    // Long times and the steepest curve are set on purpose: under Mask the coefficients must be
    // exactly 1, so that a band reaches its target within one hop.
    for (std::size_t i = 1; i <= engine.bandCount; ++i)
    {
        ASSERT_EQ (engine.attackCoef[i], 1.0);
        ASSERT_EQ (engine.releaseCoef[i], 1.0);
    }
}

TEST (SpectralEngineBandTiming, BassLookaheadReachFollowsTheBellRingUp)
{
    SpectralEngine engine;
    prepareNormal44k (engine);
    EngineSettings s; // attack 5 ms, flat timing
    engine.setParameters (s);
    EXPECT_EQ (engine.lookaheadFullHops, 4);

    const struct
    {
        double hz;
        int hops;
    } cases[] = {{16.35, 41}, {38.9, 41}, {65.4, 24}, {130.8, 12}, {261.6, 6}, {523.3, 3}, {1046.5, 2}, {2093.0, 1},
        {4186.0, 0}, {18794.5, 0}};
    for (const auto& c : cases)
    {
        std::size_t band = 0;
        // Walks upwards while the next centre is closer to the wanted frequency, which finds the
        // nearest band because the centres ascend.
        while (band + 1 < engine.bandCount
               && std::abs (engine.bandCentres[band + 1] - c.hz) < std::abs (engine.bandCentres[band] - c.hz))
            ++band;
        EXPECT_EQ (engine.lookaheadHops[band], c.hops) << c.hz;
    }

    // A slow attack needs no lookahead in any band.
    s.attackMs = 10.0;
    engine.setParameters (s);
    for (std::size_t j = 0; j < engine.bandCount; ++j)
        ASSERT_EQ (engine.lookaheadHops[j], 0) << j;
}

TEST (SpectralEngineBandTiming, GlobalCoefficients)
{
    // 10 ms at 44.1 kHz is 441 samples or 6.89 hops, giving 7. The 48 kHz rows are exactly 64 and
    // 128 samples, so the inexact 4/3 and 8/3 must not tip the result to a neighbouring count.
    const struct
    {
        double rate, holdMs;
        int holdHops;
    } cases[] = {
        {44100.0, 0.0, 0},
        {44100.0, 10.0, 7},
        {48000.0, 4.0 / 3.0, 1},
        {48000.0, 8.0 / 3.0, 2},
    };
    for (const auto& c : cases)
    {
        SpectralEngine engine;
        engine.prepare (c.rate, false);
        EngineSettings s;
        s.holdMs = c.holdMs;
        s.detectorReleaseMs = 20.0;
        s.autoReturnMs = 500.0;
        engine.setParameters (s);
        EXPECT_EQ (engine.holdHops, c.holdHops) << c.rate << " " << c.holdMs;
        // The envelope release is stepped per sample, the other two per 64-sample hop. The same 20
        // ms therefore gives about 0.00113 here and about 0.07 for modelReleaseCoef at 44.1 kHz.
        EXPECT_DOUBLE_EQ (engine.envelopeRelease, 1.0 - std::exp (-1.0 / (0.02 * c.rate)));
        EXPECT_DOUBLE_EQ (engine.autoReturnCoef, 1.0 - std::exp (-64.0 / (0.5 * c.rate)));
        EXPECT_DOUBLE_EQ (engine.modelReleaseCoef, 1.0 - std::exp (-64.0 / (0.02 * c.rate)));
    }
}
