#include "engine/HitTracker.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The processor only compares generations for equality, so wrapping is harmless.
    void advance (std::int32_t& generation) noexcept
    {
        generation = static_cast<std::int32_t> (static_cast<std::uint32_t> (generation) + 1u);
    }
} // namespace

void HitTracker::prepare (double newSampleRate)
{
    const bool sameRate = newSampleRate == sampleRate && ! learnedHit.empty();
    sampleRate = newSampleRate;

    capacity = std::lround (0.5 * newSampleRate);
    minLength = std::lround (0.015 * newSampleRate);
    loadScratch.assign (static_cast<std::size_t> (capacity), 0.0);

    if (! sameRate)
    {
        learnedHit.assign (static_cast<std::size_t> (capacity), 0.0);
        learnedLength = 0;
        hasLearnedHit = false;
        return;
    }

    if (hasLearnedHit)
        adoptHit (learnedLength);
}

void HitTracker::forgetHit() noexcept
{
    hasLearnedHit = false;
    advance (generation);
}

void HitTracker::loadHit (const float* samples, std::size_t count) noexcept
{
    const auto n = std::min (count, static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0)));
    if (samples == nullptr || static_cast<std::int64_t> (n) <= minLength || loadScratch.size() < n
        || learnedHit.size() < n)
    {
        forgetHit();
        return;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = samples[i];
        if (! std::isfinite (x))
        {
            forgetHit();
            return;
        }
        loadScratch[i] = x;
    }

    std::copy_n (loadScratch.begin(), n, learnedHit.begin());
    adoptHit (n);
}

void HitTracker::adoptHit (std::size_t length) noexcept
{
    learnedLength = length;
    hasLearnedHit = true;
    advance (generation);
}

} // namespace velmora::sorbane
