#include "engine/HitTracker.h"
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using velmora::sorbane::HitTracker;
using velmora::sorbane::SpectralEngine;

namespace
{
std::vector<float> ramp (std::size_t length)
{
    std::vector<float> samples (length);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = 0.001f * static_cast<float> (i % 997);
    return samples;
}
} // namespace

TEST (HitTracker, LengthsFollowTheRate)
{
    const struct
    {
        double rate;
        std::int64_t capacity, minLength;
    } cases[] = { { 44100.0, 22050, 662 }, { 48000.0, 24000, 720 }, { 768000.0, 384000, 11520 } };

    for (const auto& c : cases)
    {
        HitTracker tracker;
        tracker.prepare (c.rate);
        EXPECT_EQ (tracker.capacity, c.capacity) << c.rate;
        EXPECT_EQ (tracker.minLength, c.minLength) << c.rate;
        EXPECT_FALSE (tracker.hasLearnedHit);
    }
}

TEST (HitTracker, EngineSizesEveryTrackerForItsRate)
{
    SpectralEngine engine;
    engine.prepare (48000.0, false);
    for (const auto* tracker : { &engine.keyHitTrackers[0], &engine.keyHitTrackers[1], &engine.trackHitTrackers[0],
             &engine.trackHitTrackers[1] })
        EXPECT_EQ (tracker->capacity, 24000);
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
        tracker.prepare (44100.0);

        // Start from a held hit, so that a rejected load visibly forgets it.
        const auto held = ramp (1000);
        tracker.loadHit (held.data(), held.size());
        ASSERT_TRUE (tracker.hasLearnedHit);
        const auto before = tracker.generation;

        auto samples = ramp (c.count);
        std::reverse (samples.begin(), samples.end());
        if (c.badAt < c.count)
            samples[c.badAt] = c.bad;
        tracker.loadHit (samples.data(), c.count);

        EXPECT_EQ (tracker.hasLearnedHit, c.loads);
        EXPECT_EQ (tracker.generation, before + 1);
        if (c.loads)
        {
            EXPECT_EQ (tracker.learnedLength, c.length);
            for (std::size_t i = 0; i < c.length; i += 97)
                ASSERT_EQ (tracker.learnedHit[i], static_cast<double> (samples[i])) << i;
        }
    }
}

TEST (HitTracker, HitSurvivesPreparationAtTheSameRateOnly)
{
    HitTracker tracker;
    tracker.prepare (44100.0);
    const auto samples = ramp (5000);
    tracker.loadHit (samples.data(), samples.size());
    const auto loaded = tracker.generation;

    tracker.prepare (44100.0);
    EXPECT_TRUE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.learnedLength, 5000u);
    EXPECT_EQ (tracker.learnedHit[4321], static_cast<double> (samples[4321]));
    EXPECT_EQ (tracker.generation, loaded + 1);

    tracker.prepare (48000.0);
    EXPECT_FALSE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.learnedLength, 0u);
    EXPECT_EQ (tracker.generation, loaded + 1);
    EXPECT_EQ (tracker.learnedHit.size(), 24000u);
}
