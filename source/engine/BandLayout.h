#pragma once

// The band grid of the analysis and the delay of each band's detector.
//
// Bands sit a semitone apart (Normal) or a third of a semitone apart (HD) from
// C0 up to 440 x 2^5.5 Hz, stopping below 0.45 x the sample rate. A band's
// delay is measured by running its own detector (half-pi pair, four complex
// gammatone stages, 1 ms attack) on a unit tone at its centre until the
// envelope reaches -20 dB; the bandwidth of a stage follows the equivalent
// rectangular bandwidth (Glasberg and Moore, 1990).

#include <vector>

namespace velmora::sorbane
{

/** Equivalent rectangular bandwidth in Hz of the auditory filter at hz. */
inline double erb (double hz) noexcept
{
    return 24.7 * (4.37 * hz / 1000.0 + 1.0);
}

/** Band centres in Hz, ascending; index 0 is C0 at every rate. Allocates. */
std::vector<double> makeBandLayout (double sampleRate, bool hd);

/** Delay in samples of one analysis band's detector (divisor 1 Normal, 2 HD):
    the mean over a cosine and a sine start of the first sample at which the
    envelope reaches 0.1, at most 10 s. A centre at or above 0.49 x the rate
    is simulated at 0.49 x the rate. Pure; allocates a little. */
int measureBandDelay (double centreHz, double sampleRate, double divisor);

} // namespace velmora::sorbane
