// The learned-hit exchange with a real audio thread and a real message
// thread, built under ThreadSanitizer. The audio thread runs the exchange
// against two real hit trackers while it keeps adopting and forgetting hits;
// the message thread saves and hands in loaded hits meanwhile. Every hit is
// recognisable from its samples and its length, so a copy torn between two
// hits, or a rate that does not belong to the hits beside it, fails here, as
// does any unguarded access the sanitizer sees.

#include "engine/KeyModelTestSupport.h"
#include "processor/LearnedHitExchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double playbackRate = 44100.0;
constexpr double otherRate = 48000.0;

// A hit's id decides its length and every one of its samples: positive ids
// are hits the audio thread adopted, negative ids hits loaded from a state.
struct HitPattern
{
    std::size_t shortest; // longer than the tracker's shortest hit
    std::size_t longest;  // at most the tracker's capacity

    std::size_t length (int id) const
    {
        const auto spread = static_cast<std::int64_t> (std::abs (id)) * 7919;
        return shortest + static_cast<std::size_t> (spread) % (longest - shortest + 1);
    }

    static float sample (int id, std::size_t i) { return static_cast<float> (id) + (i % 2 == 0 ? 0.0f : 0.5f); }

    void fill (std::vector<float>& hit, int id) const
    {
        hit.resize (length (id));
        for (std::size_t i = 0; i < hit.size(); ++i)
            hit[i] = sample (id, i);
    }

    /** The id of the hit these samples are, or 0 when they are not one whole hit. */
    template <typename Sample>
    int identify (const Sample* samples, std::size_t count) const
    {
        if (count == 0)
            return 0;
        const int id = static_cast<int> (std::floor (samples[0]));
        if (id == 0 || length (id) != count)
            return 0;
        for (std::size_t i = 0; i < count; ++i)
            if (static_cast<float> (samples[i]) != sample (id, i))
                return 0;
        return id;
    }
};
} // namespace

TEST (FeedThreads, LearnedHitsCrossBetweenAudioAndMessageThreadWhole)
{
    HitTracker trackers[2];
    for (auto& tracker : trackers)
        velmora::sorbane::testing::prepareTracker (tracker, playbackRate);
    // Lengths up to a tenth of a second: long enough that a copy takes a
    // while, short enough for many rounds under the sanitizer.
    const auto shortest = static_cast<std::size_t> (trackers[0].minLength) + 1;
    const HitPattern pattern { shortest, shortest + 4000 };
    ASSERT_LE (pattern.longest, static_cast<std::size_t> (trackers[0].capacity));

    LearnedHitExchange exchange;
    exchange.prepare (trackers[0].capacity);

    constexpr int rounds = 400;
    std::atomic<bool> running { true };
    // The newest loaded hit the audio thread found adopted, per slot.
    std::atomic<int> takenLoads[2] {};
    int tornAdoptions = 0;

    std::thread audio ([&] {
        std::vector<float> scratch;
        std::int32_t seenGenerations[2] = { -1, -1 };
        int learned = 0;
        for (std::uint32_t call = 0; running.load (std::memory_order_relaxed); ++call)
        {
            exchange.exchange (trackers, playbackRate);

            // A load just taken is the tracker's hit now, whole.
            for (std::size_t slot = 0; slot < 2; ++slot)
            {
                const auto& tracker = trackers[slot];
                if (tracker.generation == seenGenerations[slot])
                    continue;
                seenGenerations[slot] = tracker.generation;
                if (! tracker.hasLearnedHit)
                    continue;
                const int id = pattern.identify (tracker.learnedHit.data(), tracker.learnedLength);
                tornAdoptions += id == 0;
                if (id < 0)
                    takenLoads[slot].store (id, std::memory_order_relaxed);
            }

            // As learning does between blocks: a new hit, or now and then none.
            auto& tracker = trackers[call % 2];
            if (call % 7 == 6)
            {
                tracker.forgetHit();
            }
            else
            {
                learned = learned % 1000000 + 1; // ids stay exact in a float
                pattern.fill (scratch, learned);
                tracker.loadHit (scratch.data(), scratch.size());
            }
            seenGenerations[call % 2] = tracker.generation;
        }
    });

    int tornSaves = 0, misLabelledSaves = 0, stalledRounds = 0;
    // Checks one save; true when it holds a hit the audio thread adopted.
    auto checkSave = [&] {
        const auto saved = exchange.savedHits();
        if (! saved)
            return false;
        bool anyLearned = false;
        for (const auto& hit : saved->hits)
        {
            if (hit.empty())
                continue;
            const int id = pattern.identify (hit.data(), hit.size());
            tornSaves += id == 0;
            anyLearned = anyLearned || id > 0;
        }
        // Hits copied from the trackers are labelled with the playback rate;
        // hits loaded at the other rate never sit beside them.
        misLabelledSaves += saved->rate != playbackRate && (saved->rate != otherRate || anyLearned);
        return anyLearned;
    };

    for (int round = 1; round <= rounds; ++round)
    {
        // Every fifth state was saved at another rate: the engine must forget
        // instead, so nothing is there to wait for.
        LearnedHits hits;
        hits.rate = round % 5 == 0 ? otherRate : playbackRate;
        const auto slot = static_cast<std::size_t> (round % 2);
        pattern.fill (hits.hits[slot], -round);
        if (round % 3 != 0)
            pattern.fill (hits.hits[1 - slot], -round);
        exchange.handIn (std::move (hits));

        // Saves go on until the audio thread took the load and then published
        // a hit of its own (a load at the other rate is forgotten instead).
        const bool taken = round % 5 != 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        bool learnedSeen = false;
        auto done = [&] {
            return learnedSeen && (! taken || takenLoads[slot].load (std::memory_order_relaxed) == -round);
        };
        while (! done() && std::chrono::steady_clock::now() < deadline)
        {
            learnedSeen = checkSave() || learnedSeen;
            std::this_thread::yield();
        }
        stalledRounds += ! done();
    }
    running = false;
    audio.join();

    EXPECT_EQ (tornAdoptions, 0);
    EXPECT_EQ (tornSaves, 0);
    EXPECT_EQ (misLabelledSaves, 0);
    EXPECT_EQ (stalledRounds, 0); // every load was taken and every round saw the audio thread's own hits
}
