/*
 * Moves learned hits both ways under one lock: samples loaded from a state go from handIn()
 * through the pending vectors into the trackers, and samples the trackers have learned go through
 * the float copies to savedHits(). exchange() handles both directions in one call, while the other
 * methods wait for the lock and do the allocating. prepare() sizes the copies beforehand, because
 * exchange() cuts a hit to the copy's size rather than growing it.
 */
#include "processor/LearnedHitExchange.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace velmora::sorbane
{

// Returns only with the lock held. It is not recursive: a thread that already holds it would spin
// here forever.
void KeyModelLock::enter() noexcept
{
    if (tryEnter())
        return;
    for (int i = 0; i < 20; ++i)
        if (tryEnter())
            return;
    while (! tryEnter())
        std::this_thread::yield();
}

// Loading comes before copying out; the other way round, a tracker's old hit could overwrite the
// copy handIn() has just filled. If the lock is taken, false just means "not now": pending hits
// and generations stay untouched, so a later call catches up.
bool LearnedHitExchange::exchange (std::span<HitTracker, 2> trackers, double sampleRate) noexcept SORBANE_NONBLOCKING
{
    if (! keyModelLock.tryEnter())
        return false;

    // A state's hits wait here until the audio thread takes them: loaded at
    // the rate they were learned at, otherwise (or when a slot has none) the
    // engine forgets what it had.
    if (pendingHitsValid)
    {
        for (std::size_t slot = 0; slot < 2; ++slot)
        {
            auto& tracker = trackers[slot];
            const auto count = std::min (pendingHitCounts[slot], pendingHits[slot].size());
            if (pendingHitRate == sampleRate && count != 0)
                tracker.loadHit (pendingHits[slot].data(), count);
            else if (tracker.hasLearnedHit)
                tracker.forgetHit();
        }
        // Only the flag is cleared. The pending vectors keep their memory, so nothing is freed on
        // the audio thread.
        pendingHitsValid = false;
    }

    // Copy out what changed. One rate labels both copies, so a copy that was
    // not refreshed at a new rate is emptied rather than saved under it.
    const double previousRate = learnedHitRate;
    std::array<bool, 2> refreshed { false, false };
    bool stateChanged = false;
    for (std::size_t slot = 0; slot < 2; ++slot)
    {
        const auto& tracker = trackers[slot];
        if (tracker.generation == lastHitGenerations[slot])
            continue;

        auto& copy = learnedHitCopies[slot];
        const std::size_t n = tracker.hasLearnedHit ? std::min (tracker.learnedLength, copy.size()) : 0;
        bool same = n == learnedHitCounts[slot];
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto sample = static_cast<float> (tracker.learnedHit[i]);
            // Compared before the copy is overwritten, so a loaded hit that comes back from its
            // tracker unchanged does not count as a changed state.
            same = same && sample == copy[i];
            copy[i] = sample;
        }
        stateChanged = stateChanged || ! same;
        learnedHitCounts[slot] = n;
        learnedHitRate = sampleRate;
        lastHitGenerations[slot] = tracker.generation;
        refreshed[slot] = true;
    }
    // Example: the copies were labelled 44100, slot 0 is refreshed at 48000 and slot 1 still holds
    // 300 old samples; slot 1's count drops to 0. If neither slot was refreshed, the old label
    // still fits and both stay.
    if (previousRate != sampleRate && (refreshed[0] || refreshed[1]))
    {
        for (std::size_t slot = 0; slot < 2; ++slot)
        {
            if (refreshed[slot] || learnedHitCounts[slot] == 0)
                continue;
            learnedHitCounts[slot] = 0;
            stateChanged = true;
        }
    }
    keyModelLock.exit();
    return stateChanged;
}

void LearnedHitExchange::prepare (std::int64_t capacity)
{
    const auto length = static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0));
    const KeyModelLock::ScopedLock lock (keyModelLock);
    for (auto& copy : learnedHitCopies)
        if (copy.size() < length)
            copy.resize (length, 0.0f);
    lastHitGenerations = { -1, -1 };
}

std::optional<LearnedHits> LearnedHitExchange::savedHits()
{
    const KeyModelLock::ScopedLock lock (keyModelLock);
    if (learnedHitCounts[0] == 0 && learnedHitCounts[1] == 0)
        return std::nullopt;

    LearnedHits saved;
    saved.rate = learnedHitRate;
    for (std::size_t slot = 0; slot < 2; ++slot)
    {
        const auto& copy = learnedHitCopies[slot];
        // The count, not the vector's size, marks the valid samples: a copy of 4800 with a count
        // of 300 saves 300.
        const auto count = std::min (learnedHitCounts[slot], copy.size());
        saved.hits[slot].assign (copy.begin(), copy.begin() + static_cast<std::ptrdiff_t> (count));
    }
    return saved;
}

void LearnedHitExchange::handIn (LearnedHits loaded)
{
    const KeyModelLock::ScopedLock lock (keyModelLock);
    for (std::size_t slot = 0; slot < 2; ++slot)
    {
        auto& hit = loaded.hits[slot];
        const auto count = hit.size();
        pendingHits[slot] = hit;
        pendingHitCounts[slot] = count;

        // A loaded hit never shrinks a copy below the preparation's size.
        const auto keptLength = std::max (learnedHitCopies[slot].size(), count);
        learnedHitCopies[slot] = std::move (hit);
        // Pads with zeros past the count: a 300-sample hit replacing a copy of 4800 is stretched
        // back to 4800, leaving room for a longer hit learned later.
        learnedHitCopies[slot].resize (keptLength, 0.0f);
        learnedHitCounts[slot] = count;
    }
    learnedHitRate = pendingHitRate = loaded.rate;
    pendingHitsValid = true;
}

} // namespace velmora::sorbane
