#include "engine/CrossfadeDelay.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

void CrossfadeDelay::prepare (double sampleRate, std::size_t maxDelaySamples)
{
    frames.assign (2 * (maxDelaySamples + 1), 0.0);
    rampLength = std::max<std::int32_t> (1, static_cast<std::int32_t> (std::lround (0.01 * sampleRate)));
    reset (delay);
}

std::int32_t CrossfadeDelay::clampDelay (std::int32_t d) const noexcept
{
    return std::clamp (d, std::int32_t { 0 }, maxDelay());
}

void CrossfadeDelay::reset (std::int32_t newDelay) noexcept
{
    std::fill (frames.begin(), frames.end(), 0.0);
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
    const std::size_t n = frames.size() / 2;
    if (n == 0)
        return { 0.0, 0.0 };

    double* const line = frames.data();
    line[2 * writeIndex] = inLeft;
    line[2 * writeIndex + 1] = inRight;

    // Both delays lie in 0..n - 1 (set only through clampDelay), so a tap
    // wraps at most once.
    const auto tap = [this, n, line] (std::int32_t d) noexcept
    {
        const auto back = static_cast<std::size_t> (d);
        return line + 2 * (writeIndex >= back ? writeIndex - back : writeIndex + n - back);
    };
    const double* const newTap = tap (delay);
    double outLeft = newTap[0];
    double outRight = newTap[1];

    if (rampPos < rampLength)
    {
        const double* const oldTap = tap (previousDelay);
        const double fraction = static_cast<double> (rampPos) / static_cast<double> (rampLength);
        outLeft = oldTap[0] + fraction * (outLeft - oldTap[0]);
        outRight = oldTap[1] + fraction * (outRight - oldTap[1]);
        ++rampPos;
    }

    if (++writeIndex == n)
        writeIndex = 0;

    return { outLeft, outRight };
}

} // namespace velmora::sorbane
