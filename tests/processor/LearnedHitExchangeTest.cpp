// The learned hit between the engine and the saved state: learned from a
// kick train in the key, copied out and reported to the host as a state
// change, saved, and put back into a fresh instance's engine at the same rate
// only; a held key-model lock only postpones the exchange.

#include "ProcessorHarness.h"
#include "support/StateFixtures.h"

#include <cmath>
#include <numbers>
#include <string>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;
using namespace sorbane_fixtures;

namespace
{
constexpr double period = 0.3; // seconds between kicks

// A kick every 0.3 s: a sweep from 150 Hz down to 50 Hz under a 50 ms decay.
std::function<float (int, int)> kickTrain (double rate, int hits, float level = 0.8f)
{
    return [=] (int, int i)
    {
        const auto periodSamples = static_cast<int> (std::lround (period * rate));
        if (i >= hits * periodSamples)
            return 0.0f;
        const double t = static_cast<double> (i % periodSamples) / rate;
        const double phase = 2.0 * std::numbers::pi * (50.0 * t + 100.0 * 0.015 * (1.0 - std::exp (-t / 0.015)));
        return static_cast<float> (level * std::exp (-t / 0.05) * std::sin (phase));
    };
}

int kicks (double rate, int count)
{
    return static_cast<int> (std::lround (count * period * rate));
}

struct StateChanges : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};

const HitTracker& keyTracker (const SorbaneProcessor& processor, int slot)
{
    return processor.spectralEngine().keyHitTrackers[slot];
}

// The engine's hit of slot 0 as the floats a save writes.
std::vector<float> engineHit (const SorbaneProcessor& processor)
{
    const auto& tracker = keyTracker (processor, 0);
    std::vector<float> hit;
    for (std::size_t i = 0; i < tracker.learnedLength; ++i)
        hit.push_back (static_cast<float> (tracker.learnedHit[i]));
    return hit;
}

std::vector<float> copyOf (const SorbaneProcessor& processor, int slot)
{
    const auto& exchange = processor.learnedHitExchange;
    const auto index = static_cast<std::size_t> (slot);
    const auto& copy = exchange.learnedHitCopies[index];
    return { copy.begin(), copy.begin() + static_cast<std::ptrdiff_t> (exchange.learnedHitCounts[index]) };
}

void silence (ProcessorHarness& host, int samples)
{
    host.render (samples, {}, [] (int, int) { return 0.0f; });
}
} // namespace

TEST (LearnedHitExchange, AHitLearnedFromTheKeyIsCopiedOutAndMarksTheStateChanged)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        ProcessorHarness host (rate);
        host.prepare();
        StateChanges changes;
        host.processor.addListener (&changes);
        host.render (kicks (rate, 4), {}, kickTrain (rate, 4));
        host.processor.removeListener (&changes);

        ASSERT_TRUE (keyTracker (host.processor, 0).hasLearnedHit);
        EXPECT_FALSE (keyTracker (host.processor, 1).hasLearnedHit); // mono detect uses slot 0 only
        EXPECT_EQ (copyOf (host.processor, 0), engineHit (host.processor));
        EXPECT_EQ (host.processor.learnedHitExchange.learnedHitCounts[1], 0u);
        EXPECT_EQ (host.processor.learnedHitExchange.learnedHitRate, rate);
        EXPECT_EQ (changes.count, 1);

        const auto blob = save (host.processor);
        EXPECT_NE (std::string (blob.begin(), blob.end()).find ("<KeyModel"), std::string::npos);
    }
}

TEST (LearnedHitExchange, ASavedHitReturnsToTheEngineAtItsRateOnly)
{
    ProcessorHarness learner (48000.0);
    learner.prepare();
    learner.render (kicks (48000.0, 4), {}, kickTrain (48000.0, 4));
    const auto learned = engineHit (learner.processor);
    ASSERT_FALSE (learned.empty());
    const auto blob = save (learner.processor);

    // Same rate: in the engine after one block, bit for bit, and no state
    // change to report (the host has just loaded it).
    {
        ProcessorHarness fresh (48000.0);
        fresh.prepare();
        StateChanges changes;
        fresh.processor.addListener (&changes);
        load (fresh.processor, blob);
        silence (fresh, 256);
        fresh.processor.removeListener (&changes);
        EXPECT_TRUE (keyTracker (fresh.processor, 0).hasLearnedHit);
        EXPECT_EQ (engineHit (fresh.processor), learned);
        EXPECT_EQ (copyOf (fresh.processor, 0), learned);
        EXPECT_EQ (changes.count, 0);
        EXPECT_EQ (save (fresh.processor), blob);
    }

    // Another rate: not loaded, and a hit learned at that rate is forgotten.
    {
        ProcessorHarness other (44100.0);
        other.prepare();
        other.render (kicks (44100.0, 4), {}, kickTrain (44100.0, 4));
        ASSERT_TRUE (keyTracker (other.processor, 0).hasLearnedHit);
        load (other.processor, blob);
        silence (other, 256);
        EXPECT_FALSE (keyTracker (other.processor, 0).hasLearnedHit);
        EXPECT_EQ (other.processor.learnedHitExchange.learnedHitCounts[0], 0u);
    }

    // A state without a key model makes the engine forget.
    {
        ProcessorHarness fresh (48000.0);
        fresh.prepare();
        load (fresh.processor, blob);
        silence (fresh, 256);
        ASSERT_TRUE (keyTracker (fresh.processor, 0).hasLearnedHit);
        load (fresh.processor, defaultStateBlob());
        silence (fresh, 256);
        EXPECT_FALSE (keyTracker (fresh.processor, 0).hasLearnedHit);
        EXPECT_EQ (save (fresh.processor), defaultStateBlob());
    }
}

TEST (LearnedHitExchange, OneRateDescribesEverySavedHit)
{
    // Hits loaded at 44.1 kHz wait in the copies of a 48 kHz instance whose
    // trackers hold none. When slot 0 learns at 48 kHz, slot 1's copy is no
    // longer described by the saved rate and is dropped, not saved as 48 kHz.
    const auto hit0 = testHit (800), hit1 = testHit (900, 0.5f);
    const auto loaded = stateBlob (
        stateXml (defaultParams(), keyModelXml ("44100.0", { { "0", hitText (hit0) }, { "1", hitText (hit1) } })));

    ProcessorHarness host (48000.0);
    host.prepare();
    silence (host, 256);
    load (host.processor, loaded);
    silence (host, 256);
    EXPECT_EQ (host.processor.learnedHitExchange.learnedHitCounts[1], 900u); // kept, at its own rate
    EXPECT_EQ (host.processor.learnedHitExchange.learnedHitRate, 44100.0);

    host.render (kicks (48000.0, 4), {}, kickTrain (48000.0, 4));
    ASSERT_TRUE (keyTracker (host.processor, 0).hasLearnedHit);
    EXPECT_EQ (host.processor.learnedHitExchange.learnedHitRate, 48000.0);
    EXPECT_EQ (host.processor.learnedHitExchange.learnedHitCounts[1], 0u);
    const auto text = [] (const std::vector<std::uint8_t>& blob) { return std::string (blob.begin(), blob.end()); };
    const auto saved = text (save (host.processor));
    EXPECT_NE (saved.find ("key=\"0\""), std::string::npos);
    EXPECT_EQ (saved.find ("key=\"1\""), std::string::npos);
}

TEST (LearnedHitExchange, AHeldLockOnlyPostponesTheHandOver)
{
    ProcessorHarness learner (48000.0);
    learner.prepare();
    learner.render (kicks (48000.0, 4), {}, kickTrain (48000.0, 4));
    const auto blob = save (learner.processor);

    ProcessorHarness fresh (48000.0);
    fresh.prepare();
    load (fresh.processor, blob);
    fresh.processor.learnedHitExchange.keyModelLock.enter();
    silence (fresh, 1024);
    EXPECT_FALSE (keyTracker (fresh.processor, 0).hasLearnedHit);
    EXPECT_TRUE (fresh.processor.learnedHitExchange.pendingHitsValid);
    fresh.processor.learnedHitExchange.keyModelLock.exit();
    silence (fresh, 256);
    EXPECT_TRUE (keyTracker (fresh.processor, 0).hasLearnedHit);
    EXPECT_FALSE (fresh.processor.learnedHitExchange.pendingHitsValid);
}

TEST (LearnedHitExchange, AnIdleGapKeepsTheLearnedHit)
{
    ProcessorHarness host (48000.0);
    host.prepare();
    host.render (kicks (48000.0, 4), {}, kickTrain (48000.0, 4));
    ASSERT_TRUE (keyTracker (host.processor, 0).hasLearnedHit);
    const auto generation = keyTracker (host.processor, 0).generation;
    const auto learned = engineHit (host.processor);

    silence (host, 96000);
    EXPECT_TRUE (host.processor.isIdle());
    host.render (kicks (48000.0, 2), {}, kickTrain (48000.0, 2));
    EXPECT_TRUE (keyTracker (host.processor, 0).hasLearnedHit);
    EXPECT_EQ (keyTracker (host.processor, 0).generation, generation);
    EXPECT_EQ (engineHit (host.processor), learned);
}
