#include "engine/HitTracker.h"

// Recognising repeats of the learned hit and playing it at each. Not built
// yet: no onset starts a playback, every pending onset ends at its first
// checkpoint, and no repeat is searched for, so no occurrence is ever found.

namespace velmora::sorbane
{

void HitTracker::startPlayback (std::size_t, std::int64_t, std::int64_t) noexcept {}

void HitTracker::checkLowEnd (std::size_t onset, std::int64_t) noexcept
{
    pendingOnsets[onset].slot = -2;
}

void HitTracker::fitOccurrence (std::size_t, std::int64_t) noexcept {}

void HitTracker::matchAtOnset (std::int64_t, std::int64_t) noexcept {}

void HitTracker::scanForRepeat (std::int64_t) noexcept {}

void HitTracker::confirmProbe (std::int64_t) noexcept {}

} // namespace velmora::sorbane
