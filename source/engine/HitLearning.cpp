#include "engine/HitTracker.h"

// Learning the key's repeated hit and analysing an adopted one. Not built
// yet: a loaded hit is adopted as it stands and counts as tonal, a capture
// never matches, and nothing is learned from the key.

#include <algorithm>

namespace velmora::sorbane
{

void HitTracker::adoptHit (std::size_t length) noexcept
{
    learnedLength = std::min (length, static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0)));
    hasLearnedHit = true;
    missCount = 0;
    generation = static_cast<std::int32_t> (static_cast<std::uint32_t> (generation) + 1u);
}

void HitTracker::analyseHitUpTo (std::int64_t) noexcept {}

void HitTracker::classifyHit() noexcept
{
    classified = true;
}

CaptureMatch HitTracker::matchCapture (std::int64_t position) noexcept
{
    CaptureMatch match;
    match.position = position;
    match.captureLength = std::min ({ position - captureStart, capturedLength, capacity });
    return match;
}

void HitTracker::formLearnedHit (const CaptureMatch&) noexcept {}

} // namespace velmora::sorbane
