#pragma once

// Shared by the key-model tests: a hit tracker prepared for a rate as the
// engine would prepare it, without the engine's band-size measurements (the
// model bands then take their semitone widths and no delay of their own).

#include "engine/BandLayout.h"
#include "engine/EngineConstants.h"
#include "engine/HitTracker.h"

#include <vector>

namespace velmora::sorbane::testing
{

/** The delay of analysis band 0 at the rate and quality: 752 samples at 44.1 kHz Normal. */
inline std::int32_t referenceDelayFor (double rate, bool hd = false)
{
    return measureBandDelay (C0, rate, hd ? 2.0 : 1.0);
}

inline void prepareTracker (HitTracker& tracker, double rate, bool hd = false)
{
    tracker.prepare (rate, makeBandLayout (rate, hd), hd, referenceDelayFor (rate, hd), {}, {});
}

} // namespace velmora::sorbane::testing
