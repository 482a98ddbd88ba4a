/*
 * Drives the hit tracker one sample at a time with synthetic signals and compares its public state
 * with values worked out independently: lengths, the learned hit, onset detection, playback feeds
 * and the two kinds of restart. A tracker is prepared first, and from then on its own sampleCount
 * is the clock: runUntil hands that count to a signal function, so signal index and tracker
 * position cannot drift apart. Detection advances in hops of 64 samples, so the detector tests
 * watch the state after each sample and turn sample counts into hop numbers.
 */
#include "KeyModelTestSupport.h"

#include "engine/HitTracker.h"
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

using velmora::sorbane::HitTracker;
using velmora::sorbane::PlaybackFeed;
using velmora::sorbane::PlaybackSegment;
using velmora::sorbane::SpectralEngine;
using velmora::sorbane::testing::prepareTracker;

namespace
{
constexpr double pi = std::numbers::pi;

// Finite test samples from 0 to 0.996 that repeat every 997 samples. Neighbours differ, so a copy
// that is shifted by one sample or reversed shows up in a comparison.
std::vector<float> ramp (std::size_t length)
{
    std::vector<float> samples (length);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = 0.001f * static_cast<float> (i % 997);
    return samples;
}

using Signal = std::function<double (std::int64_t)>;

/** Feeds samples of signal (indexed by the tracker's own count) until the count reaches end. */
void runUntil (HitTracker& tracker, const Signal& signal, std::int64_t end, const std::function<void()>& afterEach = {})
{
    // Relies on processSample advancing sampleCount by one; the signal therefore gets the index of
    // the sample about to be processed, while afterEach already sees the count one higher. A
    // tracker at or past end is left untouched, and a later call carries on where the last one
    // stopped.
    while (tracker.sampleCount < end)
    {
        tracker.processSample (signal (tracker.sampleCount));
        if (afterEach)
            afterEach();
    }
}

/** A kick-like hit from sample `at`: a 60 Hz sine under a 40 ms decay. */
Signal kickAt (std::int64_t at, double amplitude = 0.8)
{
    // Captures by value, because the returned function outlives the arguments. The sine starts at
    // phase zero, so sample `at` itself is still 0 and the first non-zero sample is at + 1.
    return [=] (std::int64_t i)
    {
        if (i < at)
            return 0.0;
        const double t = static_cast<double> (i - at) / 44100.0;
        return amplitude * std::exp (-t / 0.04) * std::sin (2.0 * pi * 60.0 * t);
    };
}
} // namespace

TEST (HitTracker, LengthsFollowTheRate)
{
    // The columns are durations turned into samples. Capacity is 500 ms, minLength 15 ms (661.5
    // gives 662 at 44.1 kHz), localiseDelay and frequencyWindow 2 ms, coherenceWindow 5 ms (220.5
    // gives 221). reArmHops is 25 ms in hops of 64, rounded up: 1102.5 / 64 = 17.2 gives 18. step
    // follows the ratio to 44.1 kHz, so 96 kHz gives 2 and 768 kHz gives 17.
    const struct
    {
        double rate;
        std::int64_t capacity, minLength;
        std::int32_t maxLag, step, reArmHops, localiseDelay, frequencyWindow, coherenceWindow;
        std::size_t history;
    } cases[] = {
        { 44100.0, 22050, 662, 32, 1, 18, 88, 88, 221, 1082 },
        { 48000.0, 24000, 720, 35, 1, 19, 96, 96, 240, 1154 },
        { 96000.0, 48000, 1440, 70, 2, 38, 192, 192, 480, 2040 },
        { 768000.0, 384000, 11520, 557, 17, 300, 1536, 1536, 3840, 14438 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        HitTracker tracker;
        prepareTracker (tracker, c.rate);
        EXPECT_EQ (tracker.capacity, c.capacity);
        EXPECT_EQ (tracker.minLength, c.minLength);
        EXPECT_EQ (tracker.maxLag, c.maxLag);
        EXPECT_EQ (tracker.step, c.step);
        EXPECT_EQ (tracker.reArmHops, c.reArmHops);
        EXPECT_EQ (tracker.localiseDelay, c.localiseDelay);
        EXPECT_EQ (tracker.frequencyWindow, c.frequencyWindow);
        EXPECT_EQ (tracker.coherenceWindow, c.coherenceWindow);
        EXPECT_EQ (tracker.rawHistory.size(), c.history);
        EXPECT_EQ (tracker.lowHistory.size(), c.history);
        EXPECT_EQ (tracker.learnedHit.size(), static_cast<std::size_t> (c.capacity));
        EXPECT_EQ (tracker.captureBuffer.size(), static_cast<std::size_t> (c.capacity));
        EXPECT_FALSE (tracker.hasLearnedHit);
    }

    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    // One-pole smoothing applied once per hop, 1 - exp(-64 / (time * rate)): 3 ms gives 1 -
    // exp(-64 / 132.3) = 0.38353, and 60 ms gives 1 - exp(-64 / 2646) = 0.023897.
    EXPECT_NEAR (tracker.fastCoefficient, 0.38353, 1e-5);
    EXPECT_NEAR (tracker.slowCoefficient, 0.023897, 1e-6);
    EXPECT_EQ (tracker.lowBandCount, 63u);
}

TEST (HitTracker, EngineHandsEveryTrackerItsQualitysBandSizes)
{
    for (const bool hd : { false, true })
    {
        SCOPED_TRACE (hd ? "HD" : "Normal");
        SpectralEngine engine;
        engine.prepare (48000.0, hd);
        // The engine keeps its band tables per quality, Normal at index 0 and HD at 1; a tracker
        // given the wrong row would wait for the wrong delays.
        const int q = hd ? 1 : 0;
        const std::size_t low = engine.lowBandCount;
        EXPECT_EQ (low, hd ? 188u : 63u);

        for (const auto* tracker : { &engine.keyHitTrackers[0], &engine.keyHitTrackers[1], &engine.trackHitTrackers[0],
                 &engine.trackHitTrackers[1] })
        {
            EXPECT_EQ (tracker->capacity, 24000);
            EXPECT_EQ (tracker->referenceDelay, engine.bandDelays[q][0]);
            EXPECT_EQ (tracker->bandCentres, engine.bandCentres);
            ASSERT_EQ (tracker->lowBandCount, low);
            EXPECT_EQ (tracker->bandDelays, engine.modelBandDelays[q]);
            // Must hold before the comparison below, which takes its length from the tracker's
            // divisors and reads that many entries of the engine's table.
            ASSERT_EQ (tracker->bandDivisors.size(), low);
            EXPECT_TRUE (std::equal (
                tracker->bandDivisors.begin(), tracker->bandDivisors.end(), engine.modelBandDivisors[q].begin()));

            // The tone-model ring reaches back as far as the slowest-answering band must wait.
            std::int64_t deepest = 0;
            // A band that answers sooner than the reference band must be held back by the
            // difference of their delays, rounded to whole hops of 64. Starting from 0 keeps a
            // band that answers later from making the depth negative.
            for (std::size_t j = 0; j < low; ++j)
                deepest = std::max<std::int64_t> (
                    deepest, std::lround ((engine.bandDelays[q][0] - engine.modelBandDelays[q][j]) / 64.0));
            // One row more than the deepest wait, since the row of the current hop is stored as
            // well: looking back 3 hops takes 4 rows.
            EXPECT_EQ (tracker->toneModelRows, static_cast<std::size_t> (deepest + 1));
            EXPECT_EQ (tracker->toneModelRing.size(), low * tracker->toneModelRows);
            EXPECT_EQ (tracker->toneConfidenceRing.size(), tracker->toneModelRows);
            EXPECT_EQ (tracker->tonalShare.size(), low);
            EXPECT_EQ (tracker->maxBandDelay,
                *std::max_element (engine.modelBandDelays[q].begin(), engine.modelBandDelays[q].end()));
        }
    }
}

TEST (HitTracker, LoadAcceptsOnlyLongFiniteHits)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    const struct
    {
        const char* name;
        std::size_t count;
        std::size_t badAt; // index given a non-finite value, or count for none
        float bad;
        bool loads;
        std::size_t length;
    } cases[] = {
        { "exactly the shortest length forgets", 662, 662, 0.0f, false, 0 },
        { "one sample more loads", 663, 663, 0.0f, true, 663 },
        { "a full half second loads", 22050, 22050, 0.0f, true, 22050 },
        { "longer than the capacity is cut", 30000, 30000, 0.0f, true, 22050 },
        { "NaN first forgets", 1000, 0, nan, false, 0 },
        { "NaN last forgets", 1000, 999, nan, false, 0 },
        { "infinity forgets", 1000, 500, -inf, false, 0 },
        { "NaN past the capacity is never read", 30000, 25000, nan, true, 22050 },
        { "nothing forgets", 0, 0, 0.0f, false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HitTracker tracker;
        prepareTracker (tracker, 44100.0);

        // Start from a held hit, so that a rejected load visibly forgets it.
        const auto held = ramp (1000);
        tracker.loadHit (held.data(), held.size());
        ASSERT_TRUE (tracker.hasLearnedHit);
        // Taken after the held hit is in, so the check below counts the second load alone.
        const auto before = tracker.generation;

        auto samples = ramp (c.count);
        // Reversed so that the new samples differ from the held ones; with the same ramp, a load
        // that left the old contents in place could pass.
        std::reverse (samples.begin(), samples.end());
        // An index equal to the count means no bad value. This also keeps the empty case from
        // writing into an empty vector.
        if (c.badAt < c.count)
            samples[c.badAt] = c.bad;
        tracker.loadHit (samples.data(), c.count);

        EXPECT_EQ (tracker.hasLearnedHit, c.loads);
        // A rejected load counts as a change too, so the generation rises by one whether the hit
        // was replaced or forgotten.
        EXPECT_EQ (tracker.generation, before + 1);
        if (c.loads)
        {
            EXPECT_EQ (tracker.learnedLength, c.length);
            // Spot checks every 97th sample. Exact equality is right here because every float
            // converts to double without rounding.
            for (std::size_t i = 0; i < c.length; i += 97)
                ASSERT_EQ (tracker.learnedHit[i], static_cast<double> (samples[i])) << i;
        }
    }
}

TEST (HitTracker, HitSurvivesPreparationAtTheSameRateOnly)
{
    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    const auto samples = ramp (5000);
    tracker.loadHit (samples.data(), samples.size());
    const auto loaded = tracker.generation;

    // Same rate but HD quality: the low bands grow to 188, yet the hit is kept, since its samples
    // depend on the rate and not on the bands.
    prepareTracker (tracker, 44100.0, true);
    EXPECT_TRUE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.learnedLength, 5000u);
    EXPECT_EQ (tracker.learnedHit[4321], static_cast<double> (samples[4321]));
    EXPECT_EQ (tracker.generation, loaded + 1);
    EXPECT_EQ (tracker.lowBandCount, 188u);

    prepareTracker (tracker, 48000.0);
    EXPECT_FALSE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.learnedLength, 0u);
    // Dropping the hit for the new rate leaves the generation where the same-rate preparation put
    // it, so here the loss shows in hasLearnedHit and learnedLength, not in the count.
    EXPECT_EQ (tracker.generation, loaded + 1);
    EXPECT_EQ (tracker.learnedHit.size(), 24000u);
}

TEST (HitTracker, OnsetFiresOnAJumpOfTheShortPowerOverTheLongOne)
{
    // A jump to a sine of amplitude a is a hop power of a^2 / 2: detected
    // from above 1e-8, whatever the ratio to the silence before.
    const struct
    {
        // The first rise out of silence is an onset of its own, so the 4 dB case expects 1 and the
        // 8 dB case 2 (2.512 squared is 6.3 times the power, over the factor of 4). Kicks 20 ms
        // apart are 882 samples or about 14 hops, fewer than the 18 quiet hops needed to re-arm;
        // 300 ms is over 200 hops.
        const char* name;
        Signal signal;
        int onsets;
    } cases[] = {
        { "steady tone from the start", [] (std::int64_t i) { return 0.5 * std::sin (2.0 * pi * 80.0 * i / 44100.0); },
            1 },
        { "silence", [] (std::int64_t) { return 0.0; }, 0 },
        { "jump to 5e-9",
            [] (std::int64_t i) { return i < 8000 ? 0.0 : 1e-4 * std::sin (2.0 * pi * 80.0 * i / 44100.0); }, 0 },
        { "jump to 2e-8",
            [] (std::int64_t i) { return i < 8000 ? 0.0 : 2e-4 * std::sin (2.0 * pi * 80.0 * i / 44100.0); }, 1 },
        { "4 dB jump of a steady tone",
            [] (std::int64_t i) { return (i < 8000 ? 0.3 : 0.3 * 1.585) * std::sin (2.0 * pi * 80.0 * i / 44100.0); },
            1 },
        { "8 dB jump of a steady tone",
            [] (std::int64_t i) { return (i < 8000 ? 0.3 : 0.3 * 2.512) * std::sin (2.0 * pi * 80.0 * i / 44100.0); },
            2 },
        { "two kicks 20 ms apart", [] (std::int64_t i) { return kickAt (4000) (i) + kickAt (4000 + 882) (i); }, 1 },
        { "two kicks 300 ms apart", [] (std::int64_t i) { return kickAt (4000) (i) + kickAt (4000 + 13230) (i); }, 2 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HitTracker tracker;
        prepareTracker (tracker, 44100.0);
        int fired = 0;
        bool wasHeld = false;
        runUntil (tracker, c.signal, 30000,
            [&]
            {
                // onsetHeld stays set for many samples after an onset, so only its change from
                // false to true is counted. The previous state must be updated after this test, or
                // no edge would ever be seen.
                fired += tracker.onsetHeld && ! wasHeld;
                wasHeld = tracker.onsetHeld;
            });
        // A 4 dB jump is 2.5 times the power, under the factor of 4 (6 dB).
        EXPECT_EQ (fired, c.onsets);
    }
}

TEST (HitTracker, DetectorReArmsAfterItsQuietHops)
{
    // After it fires the detector waits for reArmHops hops in a row in which
    // the 3 ms power stays under twice the 60 ms power, and no longer.
    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    const Signal key = kickAt (3000);

    std::vector<bool> held;          // per hop, after its last sample
    std::vector<std::int32_t> quiet; // quiet hops in a row so far
    runUntil (tracker, key, 20000,
        [&]
        {
            // The count is a multiple of 64 just after the last sample of a hop, so entry h of
            // both vectors is the state at the end of hop h.
            if (tracker.sampleCount % 64 == 0)
            {
                held.push_back (tracker.onsetHeld);
                quiet.push_back (tracker.quietHops);
            }
        });

    const auto fired = static_cast<std::size_t> (std::find (held.begin(), held.end(), true) - held.begin());
    // Sample 3000 lies in hop 46 (2944 to 3007), and the few kick samples in its tail are already
    // enough to fire.
    EXPECT_EQ (fired, 3000u / 64u);
    const auto released = static_cast<std::size_t> (std::find (held.begin() + fired, held.end(), false) - held.begin());
    ASSERT_LT (released, held.size());
    // Together with the check before it, this keeps the backward indexing below inside the vector
    // and after the hop that fired.
    ASSERT_GT (released, fired + static_cast<std::size_t> (tracker.reArmHops));

    // Re-armed at the hop that made the run of quiet hops reArmHops long.
    for (std::int32_t k = 0; k < tracker.reArmHops; ++k)
        EXPECT_EQ (quiet[released - static_cast<std::size_t> (k)], tracker.reArmHops - k) << k;
    // No earlier hop of the held stretch had reached the full run, so the release came at the
    // first one that did: 17 quiet hops still hold, 18 release.
    for (std::size_t h = fired; h < released; ++h)
        ASSERT_LT (quiet[h], tracker.reArmHops) << h;
    EXPECT_EQ (tracker.reArmHops, 18);
}

TEST (HitTracker, OnsetIsTheFirstSampleOverATenthOfThePeak)
{
    // Different places within a hop: 3007 and 3071 are the last samples of theirs, and since a
    // kick's first sample is 0, those two can only be detected in the following hop.
    for (const std::int64_t at : { 3000, 3007, 3039, 3071 })
    {
        SCOPED_TRACE (at);
        HitTracker tracker;
        prepareTracker (tracker, 44100.0);
        const Signal key = kickAt (at);

        std::int64_t firedHop = -1;
        runUntil (tracker, key, at + 500,
            [&]
            {
                if (firedHop < 0 && tracker.onsetHeld)
                    firedHop = (tracker.sampleCount - 1) / 64;
            });
        ASSERT_GE (firedHop, 0);

        // Located localiseDelay samples after the end of the hop that fired:
        // searched from the start of the hop before it, against the peak up
        // to the locating sample.
        const std::int64_t locatedAt = 64 * firedHop + 63 + tracker.localiseDelay;
        // For the kick at 3000, hop 46 fires, so the search runs from 2880 and the peak is taken
        // up to 46 * 64 + 63 + 88 = 3095. The sine is still rising there at about 0.55, and the
        // first sample above 0.055 is 3009.
        const std::int64_t from = 64 * firedHop - 64;
        double peak = 0.0;
        for (std::int64_t i = from; i <= locatedAt; ++i)
            peak = std::max (peak, std::abs (key (i)));
        std::int64_t expected = from;
        while (std::abs (key (expected)) <= 0.1 * peak)
            ++expected;

        HitTracker again;
        prepareTracker (again, 44100.0);
        // Stops just short of the locating sample, so the two pendingCount checks pin the onset's
        // arrival to that one sample.
        runUntil (again, key, locatedAt);
        EXPECT_EQ (again.pendingCount, 0u);
        again.processSample (key (locatedAt));
        ASSERT_EQ (again.pendingCount, 1u);
        EXPECT_EQ (again.pendingOnsets[0].position, expected);
        EXPECT_GT (expected, at);
        EXPECT_LT (expected, at + 20);
        // Back to -1 once the onset has been located: no fired hop is waiting any more.
        EXPECT_EQ (again.onsetHop, -1);
    }
}

TEST (HitTracker, FeedsPlayASegmentAndCatchUpABacklog)
{
    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    const Signal silence = [] (std::int64_t) { return 0.0; };
    runUntil (tracker, silence, 1000);

    // A segment aligned with the current sample plays one hit sample per key sample.
    tracker.segments[0] = { 1000, 1300, PlaybackSegment::openEnded, 0.0, 0, 1 };
    // One that started 10 samples ago works its backlog off 4 per sample.
    tracker.segments[1] = { 990, 1200, PlaybackSegment::openEnded, 0.0, 0, 4 };
    // One that ends on its own at sample 1003.
    tracker.segments[2] = { 1000, 1100, 1003, 0.0, 0, 1 };

    // Segment 1 owes hit samples 0 to 10 at sample 1000. Each step pays off 4 while one more falls
    // due, so the backlog goes 11 - 4 = 7, then 4, then 1; at 1003 the last one and the new one
    // make a count of 2.
    const struct
    {
        std::int32_t count0, count1, behind1;
        std::int64_t index1;
        bool reset2;
    } expected[] = {
        { 1, 4, 7, 0, false },  // 1000: 11 due for segment 1
        { 1, 4, 4, 4, false },  // 1001
        { 1, 4, 1, 8, false },  // 1002
        { 1, 2, 0, 12, true },  // 1003: caught up; segment 2's time is over
        { 1, 1, 0, 14, false }, // 1004
    };
    for (const auto& e : expected)
    {
        SCOPED_TRACE (tracker.sampleCount);
        tracker.processSample (0.0);
        const PlaybackFeed& f0 = tracker.feeds[0];
        const PlaybackFeed& f1 = tracker.feeds[1];
        EXPECT_EQ (f0.count, e.count0);
        // The segment's position has already moved past the sample just fed, hence the minus one.
        EXPECT_EQ (f0.index, tracker.segments[0].position - 1);
        // The limit is the segment's end minus its start, 1300 - 1000; for segment 1 it is 1200 -
        // 990 = 210, unaffected by its backlog.
        EXPECT_EQ (f0.limit, 300);
        EXPECT_EQ (f0.behind, 0);
        EXPECT_FALSE (f0.reset);
        EXPECT_EQ (f1.count, e.count1);
        EXPECT_EQ (f1.index, e.index1);
        EXPECT_EQ (f1.limit, 210);
        EXPECT_EQ (f1.behind, e.behind1);
        EXPECT_EQ (tracker.feeds[2].reset, e.reset2);
        if (e.reset2)
            EXPECT_EQ (tracker.segments[2].liveUntil, -1);
    }
    // An idle segment feeds nothing.
    tracker.processSample (0.0);
    EXPECT_EQ (tracker.feeds[2].count, 0);
    EXPECT_FALSE (tracker.feeds[2].reset);
}

TEST (HitTracker, ResetRestartsTheTrackingAndClearKeepsIt)
{
    HitTracker tracker;
    prepareTracker (tracker, 44100.0);
    const auto hit = ramp (3000);
    tracker.loadHit (hit.data(), hit.size());
    const auto generation = tracker.generation;
    runUntil (tracker, kickAt (2000), 2600);
    // Makes sure there is a held onset, so that clear keeping it and reset dropping it are both
    // real checks.
    ASSERT_TRUE (tracker.onsetHeld);
    // Deliberately behind: at sample 2600 this playback should stand at hit sample 600 but has
    // reached only 100. clear moves it straight to 2600 - 2000 = 600 instead of leaving 500
    // samples to catch up.
    tracker.segments[0] = { 2000, 5000, PlaybackSegment::openEnded, 0.5, 100, 1 };
    // A playback started from a capture match whose onset has not shown its low end yet.
    tracker.segments[1] = { 2550, 5550, PlaybackSegment::openEnded, 0.0, 50, 1 };
    tracker.pendingOnsets[0] = { 2550, 1, false, true };
    tracker.pendingCount = 1;

    // Idle entry: the histories stay; a playback owes no catch-up after the pause.
    const auto raw = tracker.rawHistory;
    tracker.clear();
    EXPECT_EQ (tracker.sampleCount, 2600);
    EXPECT_EQ (tracker.rawHistory, raw);
    EXPECT_TRUE (tracker.onsetHeld);
    EXPECT_EQ (tracker.segments[0].position, 600);
    EXPECT_EQ (tracker.segments[1].liveUntil, -1);
    // The pending onset stays but lets go of its slot, because the playback it pointed to has just
    // been ended.
    EXPECT_EQ (tracker.pendingOnsets[0].slot, -1);
    EXPECT_FALSE (tracker.pendingOnsets[0].fromCapture);
    EXPECT_EQ (tracker.scanHoldOff, 2600);
    EXPECT_TRUE (tracker.hasLearnedHit);

    tracker.reset();
    EXPECT_EQ (tracker.sampleCount, 0);
    EXPECT_FALSE (tracker.onsetHeld);
    EXPECT_EQ (tracker.onsetHop, -1);
    EXPECT_EQ (tracker.fastPower, 0.0);
    EXPECT_TRUE (
        std::all_of (tracker.rawHistory.begin(), tracker.rawHistory.end(), [] (double x) { return x == 0.0; }));
    EXPECT_EQ (tracker.segments[0].liveUntil, -1);
    EXPECT_EQ (tracker.toneTracker.powerSum1, 0.0);
    EXPECT_EQ (tracker.currentSlot, 1);
    EXPECT_TRUE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.learnedLength, 3000u);
    // Reset touches neither the hit nor its generation, so the learned hit does not look changed
    // after a restart.
    EXPECT_EQ (tracker.generation, generation);
}
