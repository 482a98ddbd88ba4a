// The learned-hit exchange between the engine's key hit trackers (audio
// thread) and the float copies that saving and loading use (message thread).
// The audio thread only ever tries keyModelLock once per call: a save, load
// or preparation in progress postpones the exchange to the next call.

#include "processor/SorbaneProcessor.h"

#include <algorithm>

namespace velmora::sorbane
{

void SorbaneProcessor::exchangeKeyModel() noexcept
{
    if (! keyModelLock.tryEnter())
        return;

    // A state's hits wait here until the audio thread takes them: loaded at
    // the rate they were learned at, otherwise (or when a slot has none) the
    // engine forgets what it had.
    if (pendingHitsValid)
    {
        for (std::size_t slot = 0; slot < 2; ++slot)
        {
            auto& tracker = engine.keyHitTrackers[slot];
            const auto count = std::min (pendingHitCounts[slot], pendingHits[slot].size());
            if (pendingHitRate == sampleRate && count != 0)
                tracker.loadHit (pendingHits[slot].data(), count);
            else if (tracker.hasLearnedHit)
                tracker.forgetHit();
        }
        pendingHitsValid = false;
    }

    // Copy out what changed. One rate labels both copies, so a copy that was
    // not refreshed at a new rate is emptied rather than saved under it.
    const double previousRate = learnedHitRate;
    std::array<bool, 2> refreshed{ false, false };
    bool stateChanged = false;
    for (std::size_t slot = 0; slot < 2; ++slot)
    {
        const auto& tracker = engine.keyHitTrackers[slot];
        if (tracker.generation == lastHitGenerations[slot])
            continue;

        auto& copy = learnedHitCopies[slot];
        const std::size_t n = tracker.hasLearnedHit ? std::min (tracker.learnedLength, copy.size()) : 0;
        bool same = n == learnedHitCounts[slot];
        for (std::size_t i = 0; i < n; ++i)
        {
            const auto sample = static_cast<float> (tracker.learnedHit[i]);
            same = same && sample == copy[i];
            copy[i] = sample;
        }
        stateChanged = stateChanged || ! same;
        learnedHitCounts[slot] = n;
        learnedHitRate = sampleRate;
        lastHitGenerations[slot] = tracker.generation;
        refreshed[slot] = true;
    }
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

    // The saved state changed with no parameter: the host should know the
    // project needs saving.
    if (stateChanged)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

} // namespace velmora::sorbane
