/*
 * Runs noise and tones through whole engines, sample by sample, and checks the wet output together
 * with the state behind it. Each frame feeds the analysers and the wet delay line; after 64
 * frames, processed or idle, a hop falls due and runs at the start of the next processed or idle
 * frame, where it turns band levels into gain targets and starts a new ramp. Many checks compare
 * exactly, since uncut left/right audio must pass bit for bit. Several tests write marks into the
 * engine's members to see when a step overwrites them. The last test counts allocations across the
 * calls made while audio runs.
 */
#include "engine/AllocationCounter.h"
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <new>
#include <numbers>
#include <random>
#include <vector>

using velmora::sorbane::EngineSettings;
using velmora::sorbane::SpectralEngine;

namespace
{
// One stereo sample; serves for track, key and wet output alike.
struct Frame
{
    double left, right;
};

// Reproducible noise, different in each channel so a swapped or summed
// channel shows.
std::vector<Frame> noise (std::size_t length, unsigned seed, double amplitude = 0.5)
{
    // A fixed seed gives the same sequence on each run, and tests use different seeds for track
    // and key so that one leaking into the other cannot pass for the expected signal.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> uniform (-amplitude, amplitude);
    std::vector<Frame> frames (length);
    // The braces evaluate in order, so left takes the first number of each pair and right the
    // second.
    for (auto& f : frames)
        f = {uniform (generator), uniform (generator)};
    return frames;
}

// The ideal delay line the output is compared with. With a delay of 848, frame 847 is still
// silence and frame 848 returns input[0]; the test on i also keeps the unsigned subtraction from
// wrapping.
Frame delayed (const std::vector<Frame>& input, std::size_t i, std::size_t delay)
{
    return i < delay ? Frame{0.0, 0.0} : input[i - delay];
}

Frame process (SpectralEngine& engine, const Frame& track, const Frame& key)
{
    Frame wet{0.0, 0.0};
    engine.processSample (track.left, track.right, key.left, key.right, wet.left, wet.right);
    return wet;
}

// Compares exactly, without tolerance. An empty vector gives true, and a NaN gives false because
// it equals nothing.
bool allEqual (const std::vector<double>& v, double value)
{
    for (const double x : v)
        if (x != value)
            return false;
    return true;
}

// A NaN counts as non-zero here, so tests that must rule out NaN check std::isfinite as well.
bool anyNonZero (const std::vector<double>& v)
{
    return ! allEqual (v, 0.0);
}
} // namespace

TEST (SpectralEngineProcessing, WithoutCutsTheWetOutputIsTheDelayedTrack)
{
    const struct
    {
        double rate;
        bool hd;
        int processingMode; // 1 left/right, 2 mid/side
        int lookahead;
        bool margin;
    } cases[] = {
        {44100.0, false, 1, 0, false},
        {44100.0, false, 2, 0, false},
        {44100.0, true, 1, 441, true},
        {48000.0, false, 1, 480, false},
        {48000.0, true, 2, 123, true},
        {96000.0, false, 1, 960, true},
        {22050.0, false, 2, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.hd ? " HD" : " Normal") << " mode " << c.processingMode
                                         << " lookahead " << c.lookahead << (c.margin ? " margin" : ""));
        SpectralEngine engine;
        EngineSettings s;
        s.processingMode = c.processingMode;
        s.lookaheadSamples = c.lookahead;
        s.marginOn = c.margin;
        s.detect = 1;
        s.range = 0.0; // the key is analysed but can cut nothing
        engine.setParameters (s);
        engine.prepare (c.rate, c.hd);

        // The wet path is late by the latency plus the lookahead: the third case gives 1811 + 441
        // = 2252 samples.
        const auto delay = static_cast<std::size_t> (engine.latency + c.lookahead);
        // The static function must agree with the prepared engine, as it can be asked for a
        // latency without preparing one.
        EXPECT_EQ (engine.latency, SpectralEngine::analysisLatency (c.rate, c.margin, c.hd));

        // The first delay frames of output are silence, which leaves 3000 frames of real signal to
        // compare.
        const auto track = noise (delay + 3000, 1);
        const auto key = noise (track.size(), 2);
        for (std::size_t i = 0; i < track.size(); ++i)
        {
            const Frame wet = process (engine, track[i], key[i]);
            const Frame expected = delayed (track, i, delay);
            // In left/right mode a gain of exactly 1 changes no bit. Mid/side has to form sums and
            // differences and turn them back, which can round in the last place, so a tiny
            // tolerance is needed.
            if (c.processingMode == 1)
            {
                ASSERT_EQ (wet.left, expected.left) << i;
                ASSERT_EQ (wet.right, expected.right) << i;
            }
            else
            {
                ASSERT_NEAR (wet.left, expected.left, 1e-15) << i;
                ASSERT_NEAR (wet.right, expected.right, 1e-15) << i;
            }
        }
        // The exact comparison above rests on this: a gain even slightly off unity would alter the
        // samples.
        EXPECT_TRUE (allEqual (engine.currentGains (0), 1.0));
        EXPECT_TRUE (allEqual (engine.currentGains (1), 1.0));
    }
}

TEST (SpectralEngineProcessing, NonFiniteInputCountsAsSilence)
{
    const double bad[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity()};
    for (const bool inKey : {false, true})
    {
        for (const double value : bad)
        {
            SCOPED_TRACE (testing::Message() << (inKey ? "key " : "track ") << value);
            SpectralEngine engine;
            EngineSettings s;
            s.detect = 1;
            s.marginOn = true; // the track analysers run too
            s.processingMode = 2;
            s.range = 0.0;
            engine.setParameters (s);
            engine.prepare (44100.0, false);
            const auto delay = static_cast<std::size_t> (engine.latency);

            auto track = noise (delay + 4000, 3);
            auto key = noise (track.size(), 4);
            // With the margin on, the delay is 1289 samples, so the burst in the track reaches the
            // output at frames 2289 to 2388.
            const std::size_t burstStart = 1000, burstEnd = 1100;
            for (std::size_t i = burstStart; i < burstEnd; ++i)
            {
                // Bad values alternate between the channels, so each bad frame still has one good
                // sample, and mid/side mode mixes the two.
                auto& frame = inKey ? key[i] : track[i];
                (i % 2 == 0 ? frame.left : frame.right) = value;
            }

            for (std::size_t i = 0; i < track.size(); ++i)
            {
                const Frame wet = process (engine, track[i], key[i]);
                // Checked before the burst frames are skipped: their output must be finite even
                // though no exact value is expected.
                ASSERT_TRUE (std::isfinite (wet.left) && std::isfinite (wet.right)) << i;
                // Once the burst has left the delay line, the track comes through again.
                if (! inKey && i >= burstStart + delay && i < burstEnd + delay)
                    continue;
                // Inside a track burst the reference itself holds the bad value, so it cannot be
                // compared. A burst in the key gets no such exception, because it must not touch
                // the track at all.
                const Frame expected = delayed (track, i, delay);
                ASSERT_NEAR (wet.left, expected.left, 1e-15) << i;
                ASSERT_NEAR (wet.right, expected.right, 1e-15) << i;
            }
            for (int c = 0; c < 2; ++c)
            {
                // The filters and envelopes are recursive: a single NaN let in would feed back and
                // stay, so looking at the state after the run finds a leak from thousands of
                // samples earlier.
                for (const double e : engine.keyAnalysers[c].envelope)
                    ASSERT_TRUE (std::isfinite (e));
                for (const double e : engine.trackAnalysers[c].envelope)
                    ASSERT_TRUE (std::isfinite (e));
                EXPECT_TRUE (std::isfinite (engine.onsetDetectors[c].hopPower));
                for (const double level : engine.keyLevels[c])
                    ASSERT_TRUE (std::isfinite (level));
            }
            EXPECT_TRUE (anyNonZero (engine.keyAnalysers[0].envelope)); // analysis carries on
        }
    }
}

TEST (SpectralEngineProcessing, HopRunsAtTheStartOfTheFrameAfterEvery64th)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    // A target the hop trigger copies into the applied gains: it marks when a
    // hop ran (the hop then starts a ramp from it back to unity).
    engine.gainTargets[0][5] = 0.5;

    for (int frame = 1; frame <= 64; ++frame)
    {
        (frame % 2 == 0) ? engine.processIdleSample() : (void)process (engine, {0.1, 0.1}, {0.1, 0.1});
        ASSERT_EQ (engine.currentGains (0)[5], 1.0) << frame;
    }
    // The 64th frame only marks the hop as due and wraps the counter; the work itself waits for
    // frame 65. Idle and processed frames count alike.
    EXPECT_TRUE (engine.hopDue);
    EXPECT_EQ (engine.hopCounter, 0);
    process (engine, {0.1, 0.1}, {0.1, 0.1});
    EXPECT_EQ (engine.gainTargets[0][5], 1.0);
    // The new target is unity again and the old one was 0.5, so the step is (1 - 0.5) / 64 =
    // 0.0078125.
    EXPECT_EQ (engine.gainDeltas[0][5], 0.5 / 64.0);
    // The ramp starts half a step before the old target, and after this frame's step it stands at
    // 0.50390625. After 64 steps it ends half a step short of the new target, at 0.99609375.
    EXPECT_EQ (engine.currentGains (0)[5], 0.5 + 0.5 / 128.0); // half a step back, plus this sample's step
    EXPECT_FALSE (engine.hopDue);
    EXPECT_EQ (engine.hopCounter, 1);
}

// The ramp is added when the gains are read: read every frame it must step by
// exactly one increment per frame (processed or idle) between hops, and read
// now and then it must hold the very same values.
TEST (SpectralEngineProcessing, GainsReadAtAnyTimeFollowThePerSampleRamp)
{
    SpectralEngine everyFrame, nowAndThen;
    EngineSettings settings;
    // Unlinked and off balance, the two channels get different gains, so a mix-up between them
    // would show.
    settings.detect = 1;
    settings.stereoLink = false;
    settings.balance = 0.3;
    for (auto* engine : {&everyFrame, &nowAndThen})
    {
        engine->setParameters (settings);
        engine->prepare (48000.0, false);
    }

    const auto key = noise (4096, 11, 0.9);
    const auto track = noise (4096, 12);
    // Copies, since the engine's gains move on with each frame while these must stay as they were.
    std::vector<double> previous[2] = {everyFrame.currentGains (0), everyFrame.currentGains (1)};
    int steppedFrames = 0;
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        // Three stretches of 300 idle frames, the first at frames 900 to 1199. They are not
        // multiples of 64, so hops fall inside both kinds of stretch.
        const bool idle = (i / 300) % 4 == 3;
        // Saved before the frame runs, because a hop overwrites the targets that its ramp starts
        // from.
        const std::vector<double> targetsBefore[2] = {everyFrame.gainTargets[0], everyFrame.gainTargets[1]};
        for (auto* engine : {&everyFrame, &nowAndThen})
            idle ? engine->processIdleSample() : (void)process (*engine, track[i], key[i]);

        // A hop starts from its previous targets, half a step back.
        const bool hopRan = everyFrame.hopCounter == 1;
        for (int c = 0; c < 2; ++c)
        {
            const auto& gains = everyFrame.currentGains (c);
            const auto& deltas = everyFrame.gainDeltas[c];
            for (std::size_t b = 0; b < gains.size(); ++b)
                ASSERT_EQ (gains[b], (hopRan ? targetsBefore[c][b] - deltas[b] / 2.0 : previous[c][b]) + deltas[b])
                    << i;
            // Adds c, so a frame counts once, for channel 1 only. Of 4096 frames, 64 have the
            // counter at 1, which leaves 4032.
            steppedFrames += hopRan ? 0 : c;
            previous[c] = gains;
            // The second engine is read at uneven gaps and on the last frame before each hop,
            // where all 64 steps must have been added. Catching up has to round just like single
            // steps to be equal.
            if (i % 37 == 36 || i % 64 == 63)
                ASSERT_EQ (nowAndThen.currentGains (c), gains) << i;
        }
    }
    EXPECT_GT (steppedFrames, 4000);
    EXPECT_TRUE (anyNonZero (everyFrame.gainDeltas[0])); // the key did duck
}

TEST (SpectralEngineProcessing, HoldSwitchIsSampledAtTheHopBoundary)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    EngineSettings s;
    s.holdMs = 30.0;
    engine.setParameters (s);
    // The new hold time is already set, but the flag waits for the 64th frame, when the counter
    // wraps. The hop that follows thus finds it settled, and no change comes in the middle of a
    // hop.
    for (int i = 0; i < 63; ++i)
        engine.processIdleSample();
    EXPECT_FALSE (engine.holdActive);
    engine.processIdleSample();
    EXPECT_TRUE (engine.holdActive);
}

TEST (SpectralEngineProcessing, DetectModeChoosesTheAnalysersThatRun)
{
    const struct
    {
        int detect;
        bool margin, mask, secondKey, track;
    } cases[] = {
        {0, false, false, false, false},
        {1, false, false, true, false},
        {2, false, false, true, false},
        {0, true, false, false, true},
        {1, false, true, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "detect " << c.detect << " margin " << c.margin << " mask " << c.mask);
        SpectralEngine engine;
        EngineSettings s;
        s.detect = c.detect;
        s.marginOn = c.margin;
        s.mask = c.mask;
        engine.setParameters (s);
        engine.prepare (44100.0, false);

        // Fewer than 64 frames, so no hop runs and the state shows the work per sample alone.
        const auto track = noise (40, 5);
        const auto key = noise (40, 6);
        for (std::size_t i = 0; i < track.size(); ++i)
            process (engine, track[i], key[i]);

        EXPECT_TRUE (anyNonZero (engine.keyAnalysers[0].envelope));
        // The second key channel runs in both stereo detect modes but not in mono. The track
        // analysers need margin or mask, and their second channel needs stereo detection too.
        EXPECT_EQ (anyNonZero (engine.keyAnalysers[1].envelope), c.secondKey);
        EXPECT_GT (engine.onsetDetectors[0].hopPower, 0.0);
        EXPECT_EQ (engine.onsetDetectors[1].hopPower > 0.0, c.secondKey);
        EXPECT_EQ (anyNonZero (engine.trackAnalysers[0].envelope), c.track);
        EXPECT_EQ (anyNonZero (engine.trackAnalysers[1].envelope), c.track && c.secondKey);

        // Key analysis channel 0 is the sum or the left channel, and channel 1 the side or the right.
        SpectralEngine reference;
        reference.prepare (44100.0, false);
        for (std::size_t i = 0; i < key.size(); ++i)
        {
            const double k0 = c.detect == 1 ? key[i].left : (key[i].left + key[i].right) / 2.0;
            // Both sides get k0, so the reference reads k0 whether it takes the left channel or
            // the mean, as (k0 + k0) / 2 is exactly k0.
            process (reference, {0.0, 0.0}, {k0, k0});
        }
        EXPECT_EQ (engine.keyAnalysers[0].envelope, reference.keyAnalysers[0].envelope);
    }
}

// A pair whose two channels carry the same samples runs one bank; whatever
// the channels do later (part, stop in mono detection, meet again), each
// channel's bank must hold what a bank of its own fed that channel holds.
TEST (SpectralEngineProcessing, PairedAnalysersMatchBanksOfTheirOwn)
{
    SpectralEngine engine;
    EngineSettings settings;
    settings.detect = 1;
    settings.marginOn = true;
    engine.setParameters (settings);
    engine.prepare (48000.0, false);
    const std::size_t n = engine.bandCount;
    // The separate banks use the engine's own coefficients, so the same input must give the same
    // bits.
    const velmora::sorbane::AnalysisShared shared{
        engine.halfPiCoefficients, engine.bandPoles, engine.envelopeAttack, engine.envelopeRelease};
    velmora::sorbane::GammatoneBank own[4]; // key 0, key 1, track 0, track 1
    for (auto& bank : own)
        bank.prepare (n);

    const auto a = noise (6000, 21), b = noise (6000, 22);
    const auto check = [&] (std::size_t i)
    {
        // Read through the accessors, which have to answer for channel 1 even while one bank
        // serves the pair.
        const velmora::sorbane::GammatoneBank* banks[4] = {
            &engine.keyAnalyser (0), &engine.keyAnalyser (1), &engine.trackAnalyser (0), &engine.trackAnalyser (1)};
        for (int k = 0; k < 4; ++k)
        {
            ASSERT_EQ (banks[k]->envelope, own[k].envelope) << "bank " << k << " frame " << i;
            ASSERT_EQ (banks[k]->re4, own[k].re4) << "bank " << k << " frame " << i;
            ASSERT_EQ (banks[k]->im1, own[k].im1) << "bank " << k << " frame " << i;
        }
    };
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // Key: one signal on both sides, then apart from frame 2000, mono
        // detection for a while, then the same signal again. Track: the
        // same on both sides up to frame 3500.
        const bool mono = i >= 2600 && i < 3400;
        if (i == 2600 || i == 3400)
        {
            // The switch takes effect on this very frame, in the middle of a hop (2600 is 40 past
            // a multiple of 64), unlike the hold flag, which waits for the boundary.
            settings.detect = mono ? 0 : 1;
            engine.setParameters (settings);
        }
        const Frame key = i < 2000 || i >= 4500 ? Frame{a[i].left, a[i].left} : a[i];
        const Frame track = i < 3500 ? Frame{b[i].right, b[i].right} : b[i];
        process (engine, track, key);

        own[0].process (mono ? (key.left + key.right) / 2.0 : key.left, n, shared);
        own[2].process (mono ? (track.left + track.right) / 2.0 : track.left, n, shared);
        // In mono the second banks are not fed and keep their state, which the engine's channel 1
        // must match when stereo detection returns.
        if (! mono)
        {
            own[1].process (key.right, n, shared);
            own[3].process (track.right, n, shared);
        }
        // Besides the regular samples, the frames around each change are checked, as a wrong
        // hand-over would first show there.
        if (i % 250 == 0 || i == 1999 || i == 2000 || i == 2600 || i == 3400)
            check (i);
    }
    check (a.size());
    // Equal input from frame 4500 on does not join the key pair again: the banks carry different
    // histories, and running one of them for both would change channel 1. Clearing sets all states
    // equal, so the pairs may share again.
    EXPECT_FALSE (engine.keyPairMirrored);
    EXPECT_FALSE (engine.trackPairMirrored);
    engine.clear();
    EXPECT_TRUE (engine.keyPairMirrored && engine.trackPairMirrored);
}

TEST (SpectralEngineProcessing, HopMeasuresAlignedLevels)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    const std::size_t n = engine.bandCount;

    // Silence reads exactly the floor in every band, never less.
    for (int i = 0; i < 65; ++i)
        process (engine, {0.0, 0.0}, {0.0, 0.0});
    for (std::size_t i = 1; i <= n; ++i)
        ASSERT_EQ (engine.keyLevels[0][i], velmora::sorbane::levelFloorDb) << i;
    EXPECT_EQ (engine.alignPos, 1u);

    // A tone at a band centre shows up there once its alignment delay has passed.
    const std::size_t band = 57; // 440 Hz
    const double w = 2.0 * std::numbers::pi * engine.bandCentres[band] / 44100.0;
    for (int i = 0; i < 64 * 60; ++i)
        process (engine, {0.0, 0.0}, {std::sin (w * i), std::sin (w * i)});
    // A full-scale sine has an RMS level of -3.01 dB, which the band at its centre should nearly
    // show. Index band + 1 skips the padding cell; band + 13 is twelve bands higher, where the
    // filter must reject the tone.
    EXPECT_NEAR (engine.keyLevels[0][band + 1], -3.1, 0.3);
    EXPECT_LT (engine.keyLevels[0][band + 13], -20.0);
}

TEST (SpectralEngineProcessing, AlignLevelsDelaysEachBandByItsHops)
{
    SpectralEngine engine;
    // Set by hand on an engine that was never prepared, since alignLevels needs just the ring
    // length and the position. A delay of 3 is the longest that a ring of 4 can hold.
    engine.alignRingLength = 4;
    engine.alignPos = 0;
    std::vector<double> ring (4 * 3, -100.0);
    const std::vector<std::int64_t> delays = {0, 1, 3};
    std::vector<double> levels (5, 0.0);

    for (int hop = 0; hop < 6; ++hop)
    {
        // The outer cells hold 99, larger than the band values, so the returned maximum would give
        // away any use of the padding.
        levels = {99.0, 10.0 * hop, 10.0 * hop + 1, 10.0 * hop + 2, 99.0};
        const double highest = engine.alignLevels (ring, levels, delays, 3);
        EXPECT_EQ (levels[0], 99.0);
        EXPECT_EQ (levels[4], 99.0);
        EXPECT_EQ (levels[1], 10.0 * hop);
        // At hop 4 the bands read 40, 31 and 12: no delay, one hop back and three hops back.
        // Before a band's delay has passed, it reads the -100 the ring was filled with.
        EXPECT_EQ (levels[2], hop >= 1 ? 10.0 * (hop - 1) + 1 : -100.0);
        EXPECT_EQ (levels[3], hop >= 3 ? 10.0 * (hop - 3) + 2 : -100.0);
        // The maximum is taken after the alignment: at hop 4 it is 40, while the levels that went
        // in reached 42.
        EXPECT_EQ (highest, std::max ({levels[1], levels[2], levels[3]}));
        // The function leaves the position alone, so the caller steps it once per hop after all
        // rings have been served.
        engine.alignPos = (engine.alignPos + 1) % engine.alignRingLength;
    }
    // With no bands the maximum keeps its starting value, far below any level.
    EXPECT_EQ (engine.alignLevels (ring, levels, delays, 0), -1.0e9);
}

TEST (SpectralEngineProcessing, ProcessingSplitFollowsRouteAndDetect)
{
    // A loud key tone cuts one processing channel more than the other
    // (unlinked, balanced towards channel 1 outside saved routing); a track
    // with only a left channel shows which split is in force: with L/R the
    // silent right stays exactly silent, with M/S unequal mid and side cuts
    // leak into it.
    const struct
    {
        int mode, detect, route;
        bool midSide;
    } cases[] = {
        {0, 1, 0, false},
        {0, 1, 1, true},
        {0, 1, 2, true},
        {0, 2, 0, true},
        {0, 0, 0, false},
        {1, 2, 1, false},
        {2, 1, 0, true},
        {5, 2, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "mode " << c.mode << " detect " << c.detect << " route " << c.route);
        SpectralEngine engine;
        engine.prepare (44100.0, false);
        EngineSettings s;
        s.processingMode = c.mode;
        s.detect = c.detect;
        s.route = c.route;
        s.stereoLink = false;
        s.stereoBalance = 1.0;
        engine.setParameters (s);

        const double w = 2.0 * std::numbers::pi * 1000.0 / 44100.0;
        const auto track = noise (static_cast<std::size_t> (engine.latency) + 4000, 7);
        double rightEnergy = 0.0;
        for (std::size_t i = 0; i < track.size(); ++i)
        {
            const double k = 0.5 * std::sin (w * static_cast<double> (i));
            // If mid and side are each half of a left-only sample of 1, cutting mid to half gives
            // a right output of 0.25 - 0.5 = -0.25. With left/right the sum stays exactly 0, so no
            // threshold is needed.
            rightEnergy += std::pow (process (engine, {track[i].left, 0.0}, {k, k}).right, 2.0);
        }
        EXPECT_EQ (rightEnergy > 0.0, c.midSide);
        // The product of both channels' lowest gains drops below 0.9 whichever of them is cut, so
        // the test need not know which. Without it, a key that cut nothing would also pass the
        // left/right cases.
        EXPECT_LT (*std::min_element (engine.gainTargets[0].begin(), engine.gainTargets[0].end())
                       * *std::min_element (engine.gainTargets[1].begin(), engine.gainTargets[1].end()),
            0.9); // some channel is cut
    }
}

TEST (SpectralEngineProcessing, IdleAndWakeUpKeepTheCutTimingMoving)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    const auto delay = static_cast<std::size_t> (engine.latency);
    const auto track = noise (delay + 2000, 8);
    const std::size_t band = 57; // 440 Hz
    const double w = 2.0 * std::numbers::pi * engine.bandCentres[band] / 44100.0;

    for (std::size_t i = 0; i < 64 * 40; ++i)
    {
        const double k = 0.5 * std::sin (w * static_cast<double> (i));
        process (engine, track[i % track.size()], {k, k});
    }
    ASSERT_GT (engine.smoothedCutDb[0][band + 1], 5.0);
    // A cut of 5 dB is a gain of 10^(-5 / 20) = 0.56, so both limits describe the same state, once
    // in dB and once as a factor.
    ASSERT_LT (engine.gainTargets[0][band + 1], 0.6);

    engine.clear();
    // Clearing wipes the analysis history but not the cut. Dropping the cut at once would make the
    // gain jump.
    EXPECT_FALSE (anyNonZero (engine.keyAnalysers[0].envelope));
    EXPECT_TRUE (allEqual (engine.keyAlignRings[0], velmora::sorbane::levelFloorDb));
    EXPECT_GT (engine.smoothedCutDb[0][band + 1], 5.0); // the cut timing is kept

    // Idle hops go on: the cut releases, and the applied gains follow the targets.
    const auto counterBefore = engine.hopCounter;
    for (int i = 0; i < 64 * 200; ++i) // 290 ms, over three release times
    {
        // Idle frames still count and run hops. With the analysers empty the key reads as silence,
        // so the cut fades at its release rate.
        engine.processIdleSample();
        if (engine.hopCounter == 0) // the ramp ends within half a step of its target
            ASSERT_NEAR (engine.currentGains (0)[band + 1], engine.gainTargets[0][band + 1],
                std::abs (engine.gainDeltas[0][band + 1]) * 0.51);
    }
    // 64 * 200 frames are whole hops, so the counter comes back to where it began.
    EXPECT_EQ (engine.hopCounter, counterBefore);
    EXPECT_LT (engine.smoothedCutDb[0][band + 1], 0.5);
    const double gainBefore = engine.currentGains (0)[band + 1];
    EXPECT_GT (gainBefore, 0.9);
    // Still short of unity, or the check after the wake-up could not tell a kept gain from a reset
    // one.
    EXPECT_LT (gainBefore, 1.0);

    engine.wakeUp();
    EXPECT_EQ (engine.currentGains (0)[band + 1], gainBefore); // not back to unity
    EXPECT_EQ (engine.hopCounter, 0);

    // The wet line restarts silent, then carries the new input at the same delay.
    for (std::size_t i = 0; i < delay; ++i)
    {
        const Frame wet = process (engine, track[i], {0.0, 0.0});
        // Exactly zero for the whole delay: old audio left in the line would come out here.
        ASSERT_EQ (wet.left, 0.0) << i;
        ASSERT_EQ (wet.right, 0.0) << i;
    }
    const Frame first = process (engine, track[delay], {0.0, 0.0});
    // The remaining cut still lowers the gains slightly, so the first sample is close to the input
    // but not equal.
    EXPECT_NEAR (first.left, track[0].left, 0.05);
}

TEST (SpectralEngineProcessing, PendingHopSurvivesTheWakeUp)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    for (int i = 0; i < 64; ++i)
        engine.processIdleSample();
    ASSERT_TRUE (engine.hopDue);
    engine.gainTargets[1][2] = 0.9;
    // Waking up keeps the due hop. Losing it would leave the gains on the old ramp for another 64
    // frames.
    engine.wakeUp();
    process (engine, {0.0, 0.0}, {0.0, 0.0});
    EXPECT_FALSE (engine.hopDue);
    EXPECT_EQ (engine.hopCounter, 1);
    // The hop ran on this frame: it took 0.9 as the gain in force and ramps from it.
    EXPECT_NEAR (engine.currentGains (1)[2], 0.9 + 0.1 / 128.0, 1e-15);
}

TEST (SpectralEngineProcessing, ResetMidCrossfadeRestartsTheLineSilentAtTheNewDelay)
{
    SpectralEngine engine;
    engine.prepare (48000.0, false);
    const auto track = noise (6000, 10);
    std::size_t i = 0;
    for (; i < 2000; ++i)
        process (engine, track[i], track[i]);

    EngineSettings s;
    s.lookaheadSamples = 480;
    s.marginOn = true;
    engine.setParameters (s);
    // The new settings move the wet delay from 912 to 1872 samples; 100 frames are too few for the
    // fade between them to finish.
    for (std::size_t k = 0; k < 100; ++k, ++i)
        process (engine, track[i], track[i]);
    ASSERT_TRUE (engine.wetDelay.isCrossfading());
    // Marks that must be gone after the reset, which, unlike clear() and wakeUp(), drops the gains
    // and the cut as well.
    engine.gainTargets[0][7] = 0.3;
    engine.smoothedCutDb[1][7] = 4.0;

    engine.reset();
    EXPECT_FALSE (engine.wetDelay.isCrossfading());
    EXPECT_TRUE (allEqual (engine.gainTargets[0], 1.0));
    EXPECT_TRUE (allEqual (engine.smoothedCutDb[1], 0.0));
    EXPECT_EQ (engine.hopCounter, 0);

    const std::size_t delay = 1392 + 480;
    for (std::size_t k = 0; i < track.size(); ++k, ++i)
    {
        const Frame wet = process (engine, track[i], track[i]);
        // The first audible frame, k = 1872, carries the first track sample fed after the reset;
        // anything from before it would break the silence or the match.
        const double expected = k < delay ? 0.0 : track[i - delay].left;
        // Exact equality also requires that the noise cuts nothing at default settings.
        ASSERT_EQ (wet.left, expected) << k;
    }
}

TEST (SpectralEngineProcessing, QualityChangeRestartsAtTheNewLatency)
{
    SpectralEngine engine;
    engine.prepare (44100.0, false);
    const auto track = noise (5000, 11);
    for (std::size_t i = 0; i < 1000; ++i)
        process (engine, track[i], track[i]);

    // Prepared again in the middle of a stream: the 1000 frames already in the line must not come
    // out at the longer delay.
    engine.prepare (44100.0, true);
    ASSERT_EQ (engine.latency, 1370);
    for (std::size_t i = 0; i < track.size(); ++i)
    {
        const Frame wet = process (engine, track[i], track[i]);
        const Frame expected = delayed (track, i, 1370);
        ASSERT_EQ (wet.left, expected.left) << i;
        ASSERT_EQ (wet.right, expected.right) << i;
    }
}

TEST (SpectralEngineProcessing, AudioThreadCallsNeverAllocate)
{
    // The engine, the signals and the settings are all built before counting starts, so just the
    // calls under test can add to the count.
    SpectralEngine engine;
    engine.prepare (44100.0, true);
    const auto track = noise (4200, 12);
    const auto key = noise (track.size(), 13);

    EngineSettings changes[8];
    changes[1].marginOn = true;
    changes[1].detect = 1;
    changes[2].bassLookahead = true;
    changes[2].lookaheadSamples = 300;
    changes[3].mask = true;
    changes[3].detect = 2;
    changes[4].keyModel = true;
    changes[4].holdMs = 12.0;
    changes[5].processingMode = 2;
    changes[5].curve = 1;
    // Every option of the gain computer and the cut timing at once.
    auto& all = changes[6];
    all.detect = 1;
    all.stereoLink = false;
    all.route = 2;
    all.balance = 0.5;
    all.knee = 6.0;
    all.autoThreshold = true;
    all.marginOn = true;
    all.holdMs = 20.0;
    all.bassLookahead = true;
    all.curve = 2;
    all.timeTilt = 0.5;
    all.loSlope = 0.3;
    all.keyModel = true;
    changes[7] = all;
    changes[7].mask = true;
    changes[7].detect = 2;
    changes[7].processingMode = 1;
    for (auto& s : changes)
        s.threshold = -50.0; // the noise key cuts in every band

    // Settled levels first, so every settings change below meets a cut.
    engine.setParameters (changes[0]);
    for (std::size_t k = 0; k < 1500; ++k)
        process (engine, track[k], key[k]);

    countAllocations = true;
    allocations = 0;
    {
        const std::vector<double> probe (10, 0.0); // the counter itself works
        // Without this check, a counter that never counted would let the final zero pass. The
        // probe is freed and the count set back before the real calls.
        ASSERT_EQ (allocations, 1);
    }
    allocations = 0;
    std::size_t i = 0;
    // Changes arrive while audio runs, as a host would send them. The margin alone moves the
    // latency from 1370 to 1811, so the fade of the delay line is counted too. 500 frames hold at
    // least seven hops per setting.
    for (const auto& s : changes)
    {
        engine.setParameters (s);
        for (int k = 0; k < 500; ++k, ++i)
            process (engine, track[i], key[i]);
        // Shows that the cut path really ran under each setting; without a cut, its branches could
        // be skipped and an allocation there missed.
        ASSERT_TRUE (anyNonZero (engine.smoothedCutDb[0])) << i;
    }
    // The calls around pauses are counted as well: clearing, idle frames, waking up and a full
    // reset, each followed by work that uses the state it left.
    engine.clear();
    for (int k = 0; k < 200; ++k)
        engine.processIdleSample();
    engine.wakeUp();
    process (engine, track[0], key[0]);
    engine.reset();
    process (engine, track[1], key[1]);

    // Long enough with the key model on for its estimator to refit on a tone.
    EngineSettings keyModel;
    keyModel.keyModel = true;
    keyModel.detect = 1;
    keyModel.marginOn = true;
    engine.setParameters (keyModel);
    // 6000 frames are about 136 ms: eight periods of the 60 Hz tone and more than 90 hops.
    for (std::size_t k = 0; k < 6000; ++k)
    {
        const double x = 0.5 * std::sin (2.0 * std::numbers::pi * 60.0 * static_cast<double> (k) / 44100.0);
        process (engine, track[k % track.size()], { x, x });
    }
    // Counting stops before the result is compared, so nothing the test framework allocates
    // afterwards is added.
    countAllocations = false;
    EXPECT_EQ (allocations, 0);
}
