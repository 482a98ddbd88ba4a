#pragma once

// Two-channel delay line whose delay can move while audio runs: the output
// fades linearly from the old tap to the new one over 10 ms instead of
// jumping. Used for the processor's dry path and the engine's wet path.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::sorbane
{

struct CrossfadeDelay
{
    std::vector<double> frames; // maxDelay + 1 frames once prepared, left and right side by side
    std::size_t writeIndex = 0;
    std::int32_t delay = 0;
    std::int32_t previousDelay = 0; // tap the running crossfade starts from
    std::int32_t rampLength = 441;
    std::int32_t rampPos = 441; // == rampLength: no crossfade runs

    /** Allocates: call only while no audio runs (or on a quality change).
        Keeps the delay value and clears the buffers. */
    void prepare (double sampleRate, std::size_t maxDelay);

    /** Clears the buffers and moves to the delay at once, without a fade. */
    void reset (std::int32_t newDelay) noexcept;

    /** Starts a crossfade to the new delay; nothing happens when it is the current one. */
    void setDelay (std::int32_t newDelay) noexcept;

    /** Writes one frame and returns the delayed frame. An unprepared line returns silence. */
    std::pair<double, double> process (double inLeft, double inRight) noexcept;

    std::int32_t maxDelay() const noexcept
    {
        return frames.empty() ? 0 : static_cast<std::int32_t> (frames.size() / 2 - 1);
    }

    bool isCrossfading() const noexcept { return rampPos < rampLength; }

private:
    std::int32_t clampDelay (std::int32_t d) const noexcept;
};

} // namespace velmora::sorbane
