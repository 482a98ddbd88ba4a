#include "EngineTestSignals.h"
#include "KeyModelTestSupport.h"

#include "engine/GammatoneBank.h"
#include "engine/HitTracker.h"
#include "engine/ModelBandSizing.h"
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;

namespace
{
constexpr double pi = std::numbers::pi;

// Two engines fed the same frames, one with the key model and one without,
// so the measured levels of the second are what the first rewrites.
struct ModelAndPlain
{
    SpectralEngine& withModel;
    SpectralEngine& plain;

    ModelAndPlain (SpectralEngine& a, SpectralEngine& b, EngineSettings s)
        : withModel (a)
        , plain (b)
    {
        s.keyModel = true;
        withModel.setParameters (s);
        withModel.reset();
        s.keyModel = false;
        plain.setParameters (s);
        plain.reset();
    }

    /** Runs both; perHop sees every hop's results. */
    void run (int frames, const Source& track, const Source& key, const std::function<void()>& perHop = {})
    {
        for (int i = 0; i < frames; ++i)
        {
            const bool hopRuns = withModel.hopDue;
            const auto [tl, tr] = track (i);
            const auto [kl, kr] = key (i);
            double l, r;
            withModel.processSample (tl, tr, kl, kr, l, r);
            plain.processSample (tl, tr, kl, kr, l, r);
            if (hopRuns && perHop)
                perHop();
        }
    }
};

SpectralEngine& secondEngine (double rate, bool hd)
{
    return preparedEngine (rate, hd, 1);
}

EngineSettings wideWindow()
{
    EngineSettings s;
    s.windowLoHz = 20.0;
    s.threshold = -30.0;
    return s;
}
} // namespace

TEST (KeyModelSpectrum, SteadyLowToneIsReadFromItsTonesAlone)
{
    // Once the tone is coherent the measured, smeared power no longer enters
    // the bands below 600 Hz: each carries the tone's power through a band
    // of the key model's own width.
    const struct
    {
        double rate;
        bool hd;
        double hz, amplitude;
    } cases[] = {
        { 44100.0, false, 60.0, 0.5 },
        { 44100.0, false, 100.0, 1.0 },
        { 44100.0, false, 330.0, 0.1 },
        { 48000.0, true, 60.0, 0.5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.rate << (c.hd ? " HD " : " Normal ") << c.hz << " Hz");
        ModelAndPlain engines (preparedEngine (c.rate, c.hd), secondEngine (c.rate, c.hd), wideWindow());
        const auto key = [&] (int i)
        {
            const double x = c.amplitude * std::sin (2.0 * pi * c.hz * i / c.rate);
            return std::pair{ x, x };
        };
        engines.run (static_cast<int> (0.8 * c.rate), silence(), key);

        const auto& model = engines.withModel;
        const auto& tracker = model.keyHitTrackers[0];
        const std::size_t low = model.lowBandCount;
        const auto& on = model.keyLevels[0];
        const auto& off = engines.plain.keyLevels[0];
        const std::size_t near = bandNear (model, c.hz);
        for (std::size_t j = 0; j < low; ++j)
        {
            const double a =
                0.7 * c.amplitude * bandResponse (model.bandCentres[j], c.hz, c.rate, tracker.bandDivisors[j]);
            const double expected = 20.0 * std::log10 (a);
            if (expected > -60.0)
                ASSERT_NEAR (on[j + 1], expected, 0.3) << "band " << j;
            ASSERT_NEAR (tracker.tonalShare[j], 1.0, 1e-9) << "band " << j;
            // Three semitones off the tone, the measured smear is far above the model.
            if (std::abs (std::log2 (model.bandCentres[j] / model.bandCentres[near])) > 0.24)
                ASSERT_LT (on[j + 1], off[j + 1] - 10.0) << "band " << j;
        }
        for (std::size_t j = low; j < model.bandCount; ++j)
            ASSERT_EQ (on[j + 1], off[j + 1]) << "band " << j;
        EXPECT_EQ (tracker.tonalShare.size(), low);
    }
}

TEST (KeyModelSpectrum, NoiseKeepsItsMeasuredLevels)
{
    // Noise has neither a coherent tone nor a confident tone model: the low
    // bands stay essentially as measured.
    ModelAndPlain engines (preparedEngine(), secondEngine (44100.0, false), wideWindow());
    std::mt19937 random (3);
    std::normal_distribution<double> normal (0.0, 0.2);
    std::vector<double> noise (44100);
    for (auto& x : noise)
        x = normal (random);
    const auto key = [&] (int i) {
        return std::pair{ noise[static_cast<std::size_t> (i)], noise[static_cast<std::size_t> (i)] };
    };

    double deviation = 0.0, share = 0.0;
    int count = 0;
    engines.run (static_cast<int> (noise.size()), silence(), key,
        [&]
        {
            const auto& on = engines.withModel.keyLevels[0];
            const auto& off = engines.plain.keyLevels[0];
            const auto& tracker = engines.withModel.keyHitTrackers[0];
            if (tracker.sampleCount < 8000)
                return;
            for (std::size_t j = 0; j < engines.withModel.lowBandCount; ++j)
            {
                deviation += std::abs (on[j + 1] - off[j + 1]);
                share += tracker.tonalShare[j];
                ++count;
            }
            for (std::size_t j = engines.withModel.lowBandCount; j < engines.withModel.bandCount; ++j)
                ASSERT_EQ (on[j + 1], off[j + 1]);
        });
    ASSERT_GT (count, 0);
    EXPECT_LT (deviation / count, 1.0);
    EXPECT_LT (share / count, 0.1);
}

TEST (KeyModelSpectrum, KeyToneDucksOnlyItsOwnBandsAndLeavesTheUpperBandsAlone)
{
    // A kick's fundamental at 60 Hz with a 2 kHz click: without the key
    // model its smear cuts the bands around it; with it only the bands the
    // tone really occupies are cut, and every band from 600 Hz up is cut
    // exactly as without it.
    ModelAndPlain engines (preparedEngine(), secondEngine (44100.0, false), wideWindow());
    const auto key = sum (tone (60.0, 0.5), tone (2000.0, 0.3));
    std::size_t hops = 0;
    engines.run (44100, tone (100.0, 0.5), key,
        [&]
        {
            ++hops;
            const auto& a = engines.withModel;
            const auto& b = engines.plain;
            for (std::size_t j = a.lowBandCount; j < a.bandCount; ++j)
                ASSERT_EQ (a.cutDb[0][j + 1], b.cutDb[0][j + 1]) << "band " << j << ", hop " << hops;
            // The smoothing across bands reaches two bands down.
            for (std::size_t j = a.lowBandCount + 2; j < a.bandCount; ++j)
                ASSERT_EQ (a.gainTargets[0][j + 1], b.gainTargets[0][j + 1]) << "band " << j << ", hop " << hops;
        });

    const auto& a = engines.withModel;
    const auto& b = engines.plain;
    const std::size_t fundamental = bandNear (a, 60.0);
    EXPECT_NEAR (a.cutDb[0][fundamental + 1], 6.0, 1e-9);
    EXPECT_NEAR (b.cutDb[0][fundamental + 1], 6.0, 1e-9);
    EXPECT_NEAR (a.cutDb[0][bandNear (a, 2000.0) + 1], 6.0, 1e-9);
    for (const double hz : { 46.25, 51.91, 69.3, 77.78, 82.41 })
    {
        SCOPED_TRACE (hz);
        const std::size_t j = bandNear (a, hz) + 1;
        EXPECT_GT (b.cutDb[0][j], 1.0);
        EXPECT_EQ (a.cutDb[0][j], 0.0);
    }
}

TEST (KeyModelSpectrum, TrackIsReadThroughTheKeysTonalShare)
{
    // With Margin the track's low bands are read the same way: where the key
    // is explained by its tone, the track's smear gives way to its own model.
    EngineSettings s = wideWindow();
    s.marginOn = true;
    ModelAndPlain engines (preparedEngine(), secondEngine (44100.0, false), s);
    engines.run (44100, tone (60.0, 0.5), tone (60.0, 0.5));

    const auto& on = engines.withModel.trackLevels[0];
    const auto& off = engines.plain.trackLevels[0];
    EXPECT_NEAR (on[bandNear (engines.withModel, 60.0) + 1], off[bandNear (engines.withModel, 60.0) + 1], 3.0);
    for (const double hz : { 40.0, 90.0, 150.0 })
        EXPECT_LT (on[bandNear (engines.withModel, hz) + 1], off[bandNear (engines.withModel, hz) + 1] - 10.0) << hz;
    for (std::size_t j = engines.withModel.lowBandCount; j < engines.withModel.bandCount; ++j)
        ASSERT_EQ (on[j + 1], off[j + 1]) << j;
}

TEST (KeyModelSpectrum, PlaybackEndsOnceItFallsOutOfHearingAfterItsEnd)
{
    const struct
    {
        const char* name;
        std::int64_t endAt; // the segment's end relative to now - 1 - referenceDelay
        double playbackDb;  // the slot's level in one low band
        bool gainGiven;
        bool ends;
    } cases[] = {
        { "silent after its end", 0, levelFloorDb, true, true },
        { "before its end", 1, levelFloorDb, true, false },
        { "still audible in one band", -10, -20.0, true, false },
        { "60 dB under the key", -10, -80.5, true, true },
        { "not yet accepted", -10, levelFloorDb, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HitTracker tracker;
        prepareTracker (tracker, 44100.0);
        for (int i = 0; i < 2000; ++i)
            tracker.processSample (0.0);
        const std::int64_t now = tracker.sampleCount;
        tracker.segments[0] = { 0, now - 1 - tracker.referenceDelay + c.endAt, PlaybackSegment::openEnded,
            c.gainGiven ? 1.0 : 0.0, 0, 1 };

        const std::size_t n = tracker.bandCentres.size();
        std::vector<double> levels (n + 2, -20.0);
        std::vector<double> slot (n + 2, levelFloorDb);
        slot[5] = c.playbackDb;
        tracker.modelLevels (levels, slot.data(), nullptr);
        EXPECT_EQ (tracker.segments[0].liveUntil, c.ends ? now : PlaybackSegment::openEnded);
    }
}

TEST (KeyModelSpectrum, ModelOfSilenceLeavesTheLevelsAndFollowsEachBandsAlignment)
{
    // Silence has no tone: the levels pass as measured. A tone that stops is
    // still read in each low band for as many hops as that band is held back.
    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    const std::size_t n = tracker.bandCentres.size();
    const std::size_t low = tracker.lowBandCount;

    std::vector<double> levels (n + 2);
    for (std::size_t j = 0; j < n; ++j)
        levels[j + 1] = -30.0 - 0.25 * static_cast<double> (j);
    auto measured = levels;
    for (int i = 0; i < 64; ++i)
        tracker.processSample (0.0);
    const double highest = tracker.modelLevels (levels, nullptr, nullptr);
    for (std::size_t j = 0; j < n; ++j)
        ASSERT_NEAR (levels[j + 1], measured[j + 1], 1e-9) << j;
    EXPECT_EQ (highest, *std::max_element (levels.begin() + 1, levels.end() - 1));
    EXPECT_TRUE (
        std::all_of (tracker.tonalShare.begin(), tracker.tonalShare.end(), [] (double w) { return w == 0.0; }));

    // Without band delays of their own the low bands wait out the whole reference delay.
    const auto hops = static_cast<int> (std::lround (tracker.referenceDelay / 64.0));
    ASSERT_EQ (tracker.alignHops[0], hops);
    ASSERT_EQ (tracker.toneModelRows, static_cast<std::size_t> (hops + 1));

    // A tone for 8 hops from the reset, before the estimator has a full
    // history, so only the live tone's model is read.
    const std::size_t band = 40; // about 164.8 Hz
    const double hz = tracker.bandCentres[band];
    std::vector<double> written, read;
    for (int hop = 0; hop < 22; ++hop)
    {
        for (int i = 0; i < 64; ++i)
        {
            const double t = static_cast<double> (tracker.sampleCount);
            tracker.processSample (hop < 8 ? std::sin (2.0 * pi * hz * t / 44100.0) : 0.0);
        }
        std::vector<double> floorLevels (n + 2, levelFloorDb);
        tracker.modelLevels (floorLevels, nullptr, nullptr);
        const std::size_t row = (tracker.toneModelRow + tracker.toneModelRows - 1) % tracker.toneModelRows;
        written.push_back (tracker.toneModelRing[row * low + band]);
        read.push_back (floorLevels[band + 1]);
        for (std::size_t j = low; j < n; ++j)
            ASSERT_EQ (floorLevels[j + 1], levelFloorDb);
    }
    // The tone model written in hop h is what the band reads hops later.
    for (int hop = 0; hop < 22; ++hop)
    {
        SCOPED_TRACE (hop);
        if (hop < hops)
            EXPECT_NEAR (read[static_cast<std::size_t> (hop)], levelFloorDb, 1e-6);
        else if (const double tone = written[static_cast<std::size_t> (hop - hops)]; tone > 1e-20)
            EXPECT_NEAR (read[static_cast<std::size_t> (hop)], 10.0 * std::log10 (tone), 1e-6);
    }
    EXPECT_GT (*std::max_element (read.begin(), read.end()), -20.0);
}

TEST (KeyModelSpectrum, CatchUpFillsThePastHopsAsIfTheAnalyserHadRunInRealTime)
{
    EngineSettings s;
    s.keyModel = true;
    auto& engine = freshEngine (s);
    auto& tracker = engine.keyHitTrackers[0];
    std::vector<float> hit (2000);
    for (std::size_t i = 0; i < hit.size(); ++i)
        hit[i] = static_cast<float> (
            0.8 * std::exp (-static_cast<double> (i) / 800.0) * std::sin (2.0 * pi * 70.0 * i / 44100.0));
    tracker.loadHit (hit.data(), hit.size());
    render (engine, 1000, silence(), silence());
    ASSERT_EQ (tracker.sampleCount, 1000);

    // A playback aligned with sample 700, due all at once on the next frame.
    const std::int64_t start = 700;
    tracker.segments[0] = { start, start + 2000, PlaybackSegment::openEnded, 0.0, 0, 100000 };
    const std::size_t alignPos = engine.alignPos;
    const std::int32_t hopCounter = engine.hopCounter;
    render (engine, 1, silence(), silence(), 1000);
    ASSERT_EQ (tracker.feeds[0].count, 301);

    // The same hit run one sample per frame, read where each past hop read.
    const std::size_t low = engine.lowBandCount;
    const AnalysisShared shared{ engine.halfPiCoefficients, engine.bandPoles, engine.envelopeAttack,
        engine.envelopeRelease };
    GammatoneBank reference;
    reference.prepare (low);
    std::vector<double> expected (low + 2);
    const auto& ring = engine.keyModelAlignRings[0][0];
    const std::size_t ringLength = engine.alignRingLength;
    int rowsChecked = 0;
    for (std::int64_t frame = start; frame <= 1000; ++frame)
    {
        reference.process (
            static_cast<double> (tracker.learnedHit[static_cast<std::size_t> (frame - start)]), low, shared);
        // The hop that ran at the start of frame + 1 read the levels after this frame.
        const std::int64_t age = 1000 - frame;
        if (age > hopCounter && (age - hopCounter - 1) % 64 == 0)
        {
            const auto m = static_cast<std::size_t> ((age - hopCounter - 1) / 64);
            const std::size_t row = (alignPos + ringLength - 1 - m % ringLength) % ringLength;
            reference.levelsDb (expected, low);
            for (std::size_t j = 0; j < low; ++j)
                ASSERT_EQ (ring[row * low + j], expected[j + 1]) << "frame " << frame << ", band " << j;
            ++rowsChecked;
        }
    }
    EXPECT_EQ (rowsChecked, 5);
    const auto& envelope = engine.keyModelAnalysers[0][0].envelope;
    EXPECT_TRUE (std::equal (reference.envelope.begin(), reference.envelope.end(), envelope.begin()));

    // Caught up: one hit sample per frame from here on.
    render (engine, 1, silence(), silence(), 1001);
    EXPECT_EQ (tracker.feeds[0].count, 1);
    EXPECT_EQ (tracker.feeds[0].index, 301);
}

TEST (KeyModelSpectrum, EachStateChangeRestartsTheTrackersItOwns)
{
    // The key's trackers keep their histories through an idle pause; the
    // track's restart with the track analysis. Learned hits survive all.
    const struct
    {
        const char* name;
        std::function<void (SpectralEngine&, EngineSettings&)> change;
        bool keyRestarts, trackRestarts;
    } cases[] = {
        { "idle entry", [] (SpectralEngine& e, EngineSettings&) { e.clear(); }, false, true },
        { "wake-up", [] (SpectralEngine& e, EngineSettings&) { e.wakeUp(); }, true, true },
        { "engine reset", [] (SpectralEngine& e, EngineSettings&) { e.reset(); }, true, true },
        { "key model switched off",
            [] (SpectralEngine& e, EngineSettings& s)
            {
                s.keyModel = false;
                e.setParameters (s);
            },
            true, true },
        { "Margin switched on again",
            [] (SpectralEngine& e, EngineSettings& s)
            {
                s.marginOn = false;
                e.setParameters (s);
                s.marginOn = true;
                e.setParameters (s);
            },
            false, true },
        { "Mask switched on after Margin",
            [] (SpectralEngine& e, EngineSettings& s)
            {
                s.mask = true;
                e.setParameters (s);
            },
            false, false },
        { "threshold changed",
            [] (SpectralEngine& e, EngineSettings& s)
            {
                s.threshold = -12.0;
                e.setParameters (s);
            },
            false, false },
    };
    const auto hit = []
    {
        std::vector<float> h (5000);
        for (std::size_t i = 0; i < h.size(); ++i)
            h[i] = static_cast<float> (std::sin (0.01 * static_cast<double> (i)));
        return h;
    }();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineSettings s;
        s.keyModel = true;
        s.marginOn = true;
        s.detect = 1;
        auto& engine = freshEngine (s);
        for (auto& tracker : engine.keyHitTrackers)
            tracker.loadHit (hit.data(), hit.size());
        render (engine, 3000, tone (80.0, 0.5), tone (60.0, 0.5));

        c.change (engine, s);
        for (auto* tracker : { &engine.keyHitTrackers[0], &engine.keyHitTrackers[1] })
        {
            EXPECT_EQ (tracker->sampleCount, c.keyRestarts ? 0 : 3000);
            EXPECT_EQ (tracker->toneTracker.powerSum1 == 0.0, c.keyRestarts);
            EXPECT_TRUE (tracker->hasLearnedHit);
            EXPECT_EQ (tracker->learnedLength, hit.size());
        }
        for (auto* tracker : { &engine.trackHitTrackers[0], &engine.trackHitTrackers[1] })
        {
            EXPECT_EQ (tracker->sampleCount, c.trackRestarts ? 0 : 3000);
            EXPECT_EQ (tracker->toneTracker.powerSum1 == 0.0, c.trackRestarts);
        }
    }
}

TEST (KeyModelSpectrum, UnpreparedEngineRunsWithTheKeyModelOn)
{
    // A host may send audio before it activates the plug-in.
    SpectralEngine engine;
    EngineSettings s;
    s.keyModel = true;
    s.marginOn = true;
    s.detect = 1;
    engine.setParameters (s);
    for (int i = 0; i < 300; ++i)
    {
        double l = 1.0, r = 1.0;
        engine.processSample (0.3, -0.2, std::sin (0.1 * i), 0.5, l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
    }
    EXPECT_EQ (engine.keyHitTrackers[0].sampleCount, 0);
    EXPECT_EQ (engine.trackHitTrackers[1].sampleCount, 0);
}
