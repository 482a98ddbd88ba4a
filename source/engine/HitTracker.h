#pragma once

// The key model's state for one analysis channel. For now it holds only the
// learned hit and the surface through which the processor saves, restores
// and hands over that hit; onset detection, learning and recognition come
// later behind the same surface.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::sorbane
{

class HitTracker
{
public:
    /** Message thread, or audio thread on a quality change. Sizes every buffer
        for the rate. A learned hit survives a preparation at the same rate
        (and counts as adopted again); at another rate it is gone. */
    void prepare (double newSampleRate);

    /** Audio thread. The learned hit survives both. */
    void reset() noexcept {}
    void clear() noexcept {}

    /** Audio thread, allocates nothing. Drops the learned hit. */
    void forgetHit() noexcept;

    /** Audio thread, allocates nothing. Adopts the first min(count, capacity)
        samples as the learned hit; a hit that is too short or holds a
        non-finite sample is not loaded, and any held hit is forgotten. */
    void loadHit (const float* samples, std::size_t count) noexcept;

    double sampleRate = 44100.0;
    std::int64_t capacity = 0;  // longest learned hit, half a second
    std::int64_t minLength = 0; // a learned hit is longer than this (15 ms)

    bool hasLearnedHit = false;
    std::vector<double> learnedHit; // first learnedLength entries valid
    std::size_t learnedLength = 0;
    std::int32_t generation = 0; // +1 whenever a hit is adopted or forgotten

private:
    void adoptHit (std::size_t length) noexcept;

    std::vector<double> loadScratch;
};

} // namespace velmora::sorbane
