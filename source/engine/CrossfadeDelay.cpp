#include "engine/CrossfadeDelay.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

void CrossfadeDelay::prepare (double sampleRate, std::size_t maxDelaySamples)
{
    left.assign (maxDelaySamples + 1, 0.0);
    right.assign (maxDelaySamples + 1, 0.0);
    rampLength = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (0.01 * sampleRate)));
    reset (delay);
}

std::int32_t CrossfadeDelay::clampDelay (std::int32_t d) const noexcept
{
    return std::clamp (d, std::int32_t { 0 }, maxDelay());
}

void CrossfadeDelay::reset (std::int32_t newDelay) noexcept
{
    std::fill (left.begin(), left.end(), 0.0);
    std::fill (right.begin(), right.end(), 0.0);
    writeIndex = 0;
    delay = previousDelay = clampDelay (newDelay);
    rampPos = rampLength;
}

void CrossfadeDelay::setDelay (std::int32_t newDelay) noexcept
{
    newDelay = clampDelay (newDelay);
    if (newDelay == delay)
        return;

    // A change during a fade restarts it from whichever tap the output is
    // nearer to, so a second change right after the first does not click.
    if (! isCrossfading() || 2 * rampPos >= rampLength)
        previousDelay = delay;

    delay = newDelay;
    rampPos = 0;
}

std::pair<double, double> CrossfadeDelay::process (double inLeft, double inRight) noexcept
{
    const std::size_t n = left.size();
    if (n == 0)
        return { 0.0, 0.0 };

    left[writeIndex] = inLeft;
    right[writeIndex] = inRight;

    // Both delays lie in 0..n - 1 (set only through clampDelay), so a tap
    // wraps at most once.
    const auto tap = [this, n] (std::int32_t d) noexcept
    {
        const auto back = static_cast<std::size_t> (d);
        return writeIndex >= back ? writeIndex - back : writeIndex + n - back;
    };
    const std::size_t newTap = tap (delay);
    double outLeft = left[newTap];
    double outRight = right[newTap];

    if (rampPos < rampLength)
    {
        const std::size_t oldTap = tap (previousDelay);
        const double fraction = static_cast<double> (rampPos) / static_cast<double> (rampLength);
        outLeft = left[oldTap] + fraction * (outLeft - left[oldTap]);
        outRight = right[oldTap] + fraction * (outRight - right[oldTap]);
        ++rampPos;
    }

    if (++writeIndex == n)
        writeIndex = 0;

    return { outLeft, outRight };
}

} // namespace velmora::sorbane
