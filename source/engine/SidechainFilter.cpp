/*
 * Turns gain and cut-off settings into a linear gain and the coefficients of two optional filter
 * sections, clearing a section's state whenever it is configured off.
 */
#include "engine/SidechainFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

void SidechainFilter::configure (double gainDb, double highPassHz, double lowPassHz) noexcept
{
    gain = std::pow (10.0, gainDb / 20.0);
    highPassOn = highPassHz > 20.0;
    lowPassOn = lowPassHz < 20000.0 && lowPassHz < 0.5 * sampleRate;

    // The high-pass has no Nyquist test of its own, so this cap keeps w below pi and alpha
    // positive; at 44.1 kHz it is 22005.9 Hz.
    const double highestCutoff = 0.499 * sampleRate;

    if (highPassOn)
        designButterworth (highPass, std::min (highestCutoff, highPassHz), true);
    else
        highPass.clearState();

    if (lowPassOn)
        designButterworth (lowPass, std::min (highestCutoff, lowPassHz), false);
    else
        lowPass.clearState();
}

void SidechainFilter::designButterworth (Biquad& section, double cutoffHz, bool isHighPass) const noexcept
{
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
    const double c = std::cos (w);
    const double alpha = std::sin (w) / std::numbers::sqrt2; // sin w / (2 Q), Q = 1/sqrt 2
    const double k = 1.0 / (1.0 + alpha);

    if (isHighPass)
    {
        section.b0 = (1.0 + c) / 2.0 * k;
        // The numerator sums to zero, so a constant input settles to silence.
        section.b1 = -2.0 * section.b0;
    }
    else
    {
        section.b0 = (1.0 - c) / 2.0 * k;
        section.b1 = 2.0 * section.b0;
    }

    section.b2 = section.b0;
    section.a1 = -2.0 * c * k;
    section.a2 = (1.0 - alpha) * k;
}

} // namespace velmora::sorbane
