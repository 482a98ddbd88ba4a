/*
 * Builds the analysis band grid and finds a band's detector delay by simulation, running a
 * one-band GammatoneBank on test tones.
 */
#include "BandLayout.h"

#include "GammatoneBank.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

std::vector<double> makeBandLayout (double sampleRate, bool hd)
{
    // Both grids span the same octaves around 440 Hz, -57/12 = -171/36 = -4.75 to 66/12 = 198/36 =
    // 5.5, so change these three values together.
    const int perOctave = hd ? 36 : 12;
    const int firstStep = hd ? -171 : -57;
    const int lastStep = hd ? 198 : 66;

    std::vector<double> centres;
    centres.reserve (static_cast<std::size_t> (lastStep - firstStep + 1));
    for (int s = firstStep; s <= lastStep; ++s)
    {
        const double f = 440.0 * std::pow (2.0, static_cast<double> (s) / static_cast<double> (perOctave));
        // At 44100 Hz the limit is 19845 Hz, so the top step (19912 Hz) is dropped. The first
        // centre stays at any rate, so the layout is never empty.
        if (f >= 0.45 * sampleRate && ! centres.empty())
            break;
        centres.push_back (f);
    }
    return centres;
}

int measureBandDelay (double centreHz, double sampleRate, double divisor)
{
    const double fc = std::min (centreHz, 0.49 * sampleRate);
    const double w = 2.0 * std::numbers::pi * fc / sampleRate;

    // A larger divisor narrows the band and moves the radius towards 1, so the envelope rises more
    // slowly.
    const double radius = std::exp (-2.0 * std::numbers::pi * erb (fc) / (0.982 * divisor * sampleRate));
    BandPoles poles;
    poles.gain = { 1.0 - radius };
    poles.rotationCos = { radius * std::cos (w) };
    poles.rotationSin = { radius * std::sin (w) };
    HalfPiCoefficients halfPiCoefficients;
    HalfPiFilter::design (halfPiCoefficients, sampleRate, 25.0);
    // A release of 0 leaves the envelope alone when the magnitude falls: the
    // simulation only attacks.
    const AnalysisShared shared { halfPiCoefficients, poles, 1.0 - std::exp (-1.0 / (0.001 * sampleRate)), 0.0 };
    const auto limit = static_cast<long long> (std::trunc (10.0 * sampleRate));

    GammatoneBank bank;
    bank.prepare (1);
    long long delaySum = 0;
    for (const bool sine : { false, true })
    {
        bank.clear();
        long long i = 0;
        for (; i < limit; ++i)
        {
            const double phase = static_cast<double> (i) * w;
            bank.process (sine ? std::sin (phase) : std::cos (phase), 1, shared);
            if (bank.envelope[0] >= 0.1)
                break;
        }
        // A run that never reaches the threshold adds the full limit.
        delaySum += i;
    }
    // Integer division drops a half sample: 101 and 104 give 102.
    return static_cast<int> (delaySum / 2);
}

} // namespace velmora::sorbane
