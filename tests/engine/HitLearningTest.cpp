#include "KeyModelTestSupport.h"

#include "engine/AllocationCounter.h"
#include "engine/HitTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

using velmora::sorbane::HitTracker;
using velmora::sorbane::testing::prepareTracker;

namespace
{
constexpr double pi = std::numbers::pi;

// A kick: a sweep from 150 Hz down to 50 Hz under a 50 ms decay, starting at
// a zero crossing; `shape` bends it into a different hit.
double kick (double t, double shape = 0.0)
{
    if (t < 0.0)
        return 0.0;
    const double phase = 2.0 * pi * (50.0 * t + 100.0 * 0.015 * (1.0 - std::exp (-t / 0.015)));
    return 0.8 * std::exp (-t / 0.05) * (std::sin (phase) + shape * std::sin (7.3 * phase));
}

struct HitTrain
{
    double rate;
    double period = 0.3;        // seconds between hits
    std::vector<double> levels; // per hit
    std::vector<double> shapes; // per hit, 0 = the kick

    double operator() (std::int64_t i) const
    {
        const auto periodSamples = static_cast<std::int64_t> (std::lround (period * rate));
        const std::int64_t hit = i / periodSamples;
        if (hit >= static_cast<std::int64_t> (levels.size()))
            return 0.0;
        const double t = static_cast<double> (i - hit * periodSamples) / rate;
        return levels[static_cast<std::size_t> (hit)]
               * kick (t, shapes.empty() ? 0.0 : shapes[static_cast<std::size_t> (hit)]);
    }

    std::int64_t startOf (std::size_t hit) const
    {
        return static_cast<std::int64_t> (hit) * std::lround (period * rate);
    }
};

void run (HitTracker& tracker, const HitTrain& train, std::int64_t end, const std::function<void()>& afterEach = {})
{
    while (tracker.sampleCount < end)
    {
        tracker.processSample (train (tracker.sampleCount));
        if (afterEach)
            afterEach();
    }
}
} // namespace

TEST (HitLearning, ATrainOfIdenticalHitsIsLearnedByTheThird)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        HitTracker tracker;
        prepareTracker (tracker, rate);
        const HitTrain train{ rate, 0.3, { 1.0, 1.0, 1.0, 1.0 }, {} };
        const std::int32_t generation = tracker.generation;

        // Not by the end of the second hit ...
        run (tracker, train, train.startOf (2));
        EXPECT_FALSE (tracker.hasLearnedHit);
        // ... but within the third one's low-end check.
        run (tracker, train, train.startOf (2) + tracker.minLength + tracker.localiseDelay + 128);
        ASSERT_TRUE (tracker.hasLearnedHit);
        EXPECT_EQ (tracker.generation, generation + 1);
        EXPECT_EQ (tracker.candidateCount, 0u);

        // The average of two identical aligned copies is the hit itself, from
        // the first hit's located onset on (a few samples into the hit).
        ASSERT_GT (tracker.learnedLength, static_cast<std::size_t> (0.25 * rate));
        double best = 1e9;
        std::int64_t at = 0;
        for (std::int64_t o = 0; o < 64; ++o)
        {
            double worst = 0.0;
            for (std::size_t i = 0; i < tracker.learnedLength; ++i)
                worst = std::max (worst, std::abs (tracker.learnedHit[i] - train (o + static_cast<std::int64_t> (i))));
            if (worst < best)
            {
                best = worst;
                at = o;
            }
        }
        EXPECT_LT (best, 1e-12) << "onset at " << at;
    }
}

namespace
{
struct Found
{
    std::int64_t start;
    double gain;
};

// Runs the train and lists every occurrence pushed on the way.
std::vector<Found> recognise (HitTracker& tracker, const HitTrain& train, std::int64_t end)
{
    std::vector<Found> found;
    found.reserve (64); // so that the list allocates nothing while the tracker runs
    std::size_t head = tracker.occurrenceHead, count = tracker.occurrenceCount;
    run (tracker, train, end,
        [&]
        {
            if (tracker.occurrenceHead != head || tracker.occurrenceCount != count)
            {
                const auto& o = tracker.occurrences[(tracker.occurrenceHead + 3) % 4];
                found.push_back ({ o.start, o.gain });
                head = tracker.occurrenceHead;
                count = tracker.occurrenceCount;
            }
        });
    return found;
}

// The offset of the learned hit's first sample into each hit of the train.
std::int64_t learnedOffset (const HitTracker& tracker, const HitTrain& train)
{
    for (std::int64_t o = 0; o < 64; ++o)
        if (std::abs (tracker.learnedHit[10] - train (o + 10)) < 1e-12
            && std::abs (tracker.learnedHit[500] - train (o + 500)) < 1e-12)
            return o;
    return -1;
}
} // namespace

TEST (HitRecognition, RepeatsAreFoundWithTheirStartAndLevel)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        HitTracker tracker;
        prepareTracker (tracker, rate);
        const HitTrain train{ rate, 0.3, { 1.0, 1.0, 1.0, 1.0, 0.5, 1.0, 2.0, 1.0 }, {} };
        run (tracker, train, train.startOf (3));
        ASSERT_TRUE (tracker.hasLearnedHit);
        const std::int64_t offset = learnedOffset (tracker, train);
        ASSERT_GE (offset, 0);

        const auto found = recognise (tracker, train, train.startOf (8));
        ASSERT_EQ (found.size(), 5u);
        for (std::size_t k = 0; k < found.size(); ++k)
        {
            const std::size_t hit = 3 + k;
            EXPECT_NEAR (static_cast<double> (found[k].start), static_cast<double> (train.startOf (hit) + offset), 2.0)
                << hit;
            // The previous hit's tail (-48 dB after 0.3 s) still rings under the repeat.
            EXPECT_NEAR (found[k].gain, train.levels[hit], 0.005 * train.levels[hit]) << hit;
        }
        EXPECT_EQ (tracker.missCount, 0);
    }
}

TEST (HitRecognition, OtherShapesAndFaintRepeatsAreNotTaken)
{
    const double rate = 44100.0;
    HitTracker tracker;
    prepareTracker (tracker, rate);
    // Hits 3 and 4 have another shape; 5 to 8 come at a fifth of the level.
    const HitTrain train{ rate, 0.3, { 1.0, 1.0, 1.0, 1.0, 1.0, 0.2, 0.2, 0.2, 0.2 },
        { 0, 0, 0, 0.9, 0.9, 0, 0, 0, 0 } };
    run (tracker, train, train.startOf (3));
    ASSERT_TRUE (tracker.hasLearnedHit);
    const std::int32_t generation = tracker.generation;

    EXPECT_TRUE (recognise (tracker, train, train.startOf (5)).empty());
    EXPECT_EQ (tracker.missCount, 2);
    EXPECT_TRUE (tracker.hasLearnedHit);

    // Four misses in a row forget the hit and start learning again at the last onset.
    EXPECT_TRUE (recognise (tracker, train, train.startOf (8) + tracker.maxLag + tracker.minLength + 200).empty());
    EXPECT_FALSE (tracker.hasLearnedHit);
    EXPECT_EQ (tracker.generation, generation + 1);
    EXPECT_GE (tracker.captureStart, train.startOf (8));
}

TEST (HitLearning, CapturesThatDoNotRepeatAreKeptAsCandidates)
{
    // Every hit has its own shape: no two agree to -40 dB, so nothing is
    // learned, and from the fourth capture on the oldest candidate goes.
    const double rate = 44100.0;
    HitTracker tracker;
    prepareTracker (tracker, rate);
    const HitTrain train{ rate, 0.3, std::vector<double> (7, 1.0), { 0.0, 0.35, 0.7, 1.05, 1.4, 1.75, 2.1 } };
    // Hit 0 starts the first capture; each later one stores the running one.
    const std::size_t expected[] = { 0, 1, 2, 3, 3, 3, 3 };
    std::vector<double> secondOldest;
    for (std::size_t hit = 1; hit < 7; ++hit)
    {
        run (tracker, train, train.startOf (hit) + tracker.minLength + tracker.localiseDelay + 128);
        EXPECT_FALSE (tracker.hasLearnedHit) << hit;
        EXPECT_EQ (tracker.candidateCount, expected[hit]) << hit;
        if (hit == 4)
            secondOldest.assign (
                tracker.candidates[1].begin(), tracker.candidates[1].begin() + tracker.candidateLengths[1]);
        if (hit == 5)
        {
            // The oldest went; the one after it moved up, with its length.
            ASSERT_EQ (tracker.candidateLengths[0], static_cast<std::int64_t> (secondOldest.size()));
            EXPECT_TRUE (std::equal (secondOldest.begin(), secondOldest.end(), tracker.candidates[0].begin()));
        }
    }
}

TEST (HitLearning, AdoptedHitsAreClassedByTheirPitch)
{
    // Loaded hits, classed once their first 50 ms are analysed: a falling
    // sweep or a steady pitch is tonal, noise is not. A hit whose analysis is
    // shorter than 40 ms has no pitch drop to measure and is tonal only when
    // its pitch holds (no key-model band delays here, so the analysis is the
    // hit plus one sample).
    const double rate = 44100.0;
    std::mt19937 random (5);
    std::normal_distribution<double> normal (0.0, 0.3);
    auto steady = [rate] (double hz) { return [=] (double t) { return 0.5 * std::sin (2.0 * pi * hz * t); }; };
    const struct
    {
        const char* name;
        std::function<double (double)> shape;
        double seconds;
        bool noisy;
    } cases[] = {
        { "kick", [] (double t) { return kick (t); }, 0.2, false },
        { "steady tone", steady (80.0), 0.2, false },
        { "short steady tone", steady (200.0), 0.03, false }, // settles sooner than a lower one
        { "noise", [&] (double) { return normal (random); }, 0.2, true },
        { "short noise", [&] (double) { return normal (random); }, 0.03, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HitTracker tracker;
        prepareTracker (tracker, rate);
        std::vector<float> hit (static_cast<std::size_t> (c.seconds * rate));
        for (std::size_t i = 0; i < hit.size(); ++i)
            hit[i] = static_cast<float> (c.shape (static_cast<double> (i) / rate));
        tracker.loadHit (hit.data(), hit.size());
        ASSERT_TRUE (tracker.hasLearnedHit);
        EXPECT_FALSE (tracker.classified);
        run (tracker, HitTrain{ rate, 1.0, {}, {} }, tracker.classifyAt + 1);
        ASSERT_TRUE (tracker.classified);
        EXPECT_EQ (tracker.noisyHit, c.noisy);
    }
}

TEST (HitRecognition, LearningAndRecognisingAllocateNothing)
{
    HitTracker tracker;
    prepareTracker (tracker, 48000.0);
    const HitTrain train{ 48000.0, 0.3, { 1.0, 1.0, 1.0, 1.0, 0.5, 0.2, 0.2, 0.2, 0.2, 1.0, 1.0, 1.0 }, {} };
    std::vector<double> key (static_cast<std::size_t> (train.startOf (12)));
    for (std::size_t i = 0; i < key.size(); ++i)
        key[i] = train (static_cast<std::int64_t> (i));

    allocations = 0;
    countAllocations = true;
    for (const double x : key)
        tracker.processSample (x);
    countAllocations = false;
    EXPECT_EQ (allocations, 0);
    // It learned, recognised the first repeats, then forgot after the faint
    // ones and learned again.
    EXPECT_TRUE (tracker.hasLearnedHit);
    EXPECT_GE (tracker.generation, 3);
}
