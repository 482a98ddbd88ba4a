/*
 * Carries block peaks from the audio thread to a meter without locks. The writer takes a snapshot
 * of the state, measures its block and publishes the result under that snapshot; read() swaps each
 * current word for an empty one. Attaching, detaching and preparing all move the state to a new
 * generation, which turns words written earlier into stale ones without touching the slots.
 */
#include "processor/OutputPeakStore.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The low 32 bits stay zero, so a bare tag is also a word with peak 0 and no clip, which is
    // what read() leaves behind.
    std::uint64_t tagOf (std::int32_t s) noexcept
    {
        return static_cast<std::uint64_t> (static_cast<std::uint32_t> (s)) << 32;
    }
} // namespace

OutputPeakStore::Peak OutputPeakStore::measure (const float* samples, int count) noexcept
{
    // A min/max scan can step over a NaN, so finiteness is checked per sample.
    float highest = 0.0f;
    // Written as a negated comparison because a NaN fails every comparison: both NaN and infinity
    // end up setting the flag.
    bool nonFinite = false;
    for (int i = 0; i < count; ++i)
    {
        const float magnitude = std::abs (samples[i]);
        nonFinite |= ! (magnitude <= FLT_MAX);
        highest = std::max (highest, magnitude);
    }

    if (nonFinite)
        return { 0.0f, true };
    // Full scale itself counts as clipping: samples 0.5 and -1.0 give a peak of 1.0 with the flag
    // set. An empty block gives 0 without it.
    return { highest > 0.0f ? highest : 0.0f, highest >= 1.0f };
}

// A failed exchange reloads s, so the change is applied again to the newest state and no
// concurrent change is lost. The arithmetic is unsigned so that the generation can wrap around.
template <typename Change>
void OutputPeakStore::changeState (Change change) noexcept
{
    auto s = state.load();
    while (! state.compare_exchange_weak (s, static_cast<std::int32_t> (change (static_cast<std::uint32_t> (s)))))
    {
    }
}

void OutputPeakStore::startNewGeneration() noexcept
{
    // The generation sits above bit 0, so adding 2 advances it by one: state 5 (generation 2,
    // attached) becomes 7 (generation 3, attached).
    changeState ([] (std::uint32_t s) { return ((s & ~attachedBit) + 2u) | (s & attachedBit); });
}

void OutputPeakStore::attach() noexcept
{
    // Adds 2 for the generation and 1 for the attached bit: 4 becomes 7. Peaks published while
    // detached therefore don't show up in a new meter.
    changeState ([] (std::uint32_t s) { return (s & ~attachedBit) + 3u; });
}

void OutputPeakStore::detach() noexcept
{
    changeState ([] (std::uint32_t s) { return (s & ~attachedBit) + 2u; });
}

void OutputPeakStore::publish (std::int32_t s0, int channel, Peak peak) noexcept
{
    auto& word = slot[channel & 1];
    const std::uint64_t tag = tagOf (s0);
    const std::uint64_t bits = std::bit_cast<std::uint32_t> (peak.peak) & peakBits;

    auto old = word.load();
    // The state is checked again before each attempt. If it changes between the check and the
    // exchange, the word still lands, but under the old tag, which read() skips.
    while (state.load() == s0)
    {
        const std::uint64_t kept = (old >> 32) == (tag >> 32) ? old : 0; // older generations count as 0
        const std::uint64_t clip = (kept & clipBit) | (peak.clip ? clipBit : 0);
        // Example: a word holding 0.25 with the clip bit set, met by an unclipped block of 0.5,
        // becomes 0.5 with the clip bit still set.
        const std::uint64_t next = tag | clip | std::max (kept & peakBits, bits);
        if (word.compare_exchange_weak (old, next))
            return;
    }
}

OutputPeakStore::Reading OutputPeakStore::read() noexcept
{
    Reading reading;
    const auto s = state.load();
    const auto u = static_cast<std::uint32_t> (s);
    reading.attached = (u & attachedBit) != 0;
    reading.generation = u >> 1;
    if (! reading.attached)
        return reading;

    const std::uint64_t tag = tagOf (s);
    for (int c = 0; c < 2; ++c)
    {
        auto old = slot[c].load();
        // A slot with another tag has had no publication in this generation; it is left alone and
        // its channel reads as 0. A failed exchange reloads old, so a peak published meanwhile is
        // taken too.
        while ((old >> 32) == (tag >> 32))
        {
            if (slot[c].compare_exchange_weak (old, tag))
            {
                reading.channels[c] = { std::bit_cast<float> (static_cast<std::uint32_t> (old & peakBits)),
                    (old & clipBit) != 0 };
                break;
            }
        }
    }

    // A state change during the loop could leave the two channels from different generations, so
    // both are dropped.
    reading.valid = state.load() == s;
    if (! reading.valid)
        reading.channels[0] = reading.channels[1] = {};
    return reading;
}

} // namespace velmora::sorbane
