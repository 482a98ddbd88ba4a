/*
 * Works out how narrow a key-model band may be and how many samples its level takes to answer a
 * tone. The divisor fixes a pole radius, the radius fixes the response at a frequency, and that
 * response times a tracked amplitude gives the band level. Sizing picks a divisor, measures its
 * delay on test tones and, outside HD, repeats the measurement with wider bands while the delay is
 * too long.
 */
#include "engine/ModelBandSizing.h"

#include "engine/BandLayout.h"
#include "engine/ToneTracker.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velmora::sorbane
{

namespace
{
    int windowLength (double seconds, double sampleRate) noexcept
    {
        return std::max (2, static_cast<int> (std::lround (seconds * sampleRate)));
    }
} // namespace

double bandStageRadius (double centreHz, double sampleRate, double divisor) noexcept
{
    // A larger divisor moves the radius towards 1, which narrows the band and makes it slower to
    // settle.
    return std::exp (-2.0 * std::numbers::pi * erb (centreHz) / (0.982 * divisor * sampleRate));
}

double bandResponseWithRadius (double radius, double centreHz, double frequencyHz, double sampleRate) noexcept
{
    const double p = 2.0 * std::numbers::pi * (centreHz - frequencyHz) / sampleRate;
    // At the centre p is 0, so numerator and denominator are both 1 - radius and the stage gives
    // exactly 1.
    const double stage = (1.0 - radius) / std::hypot (1.0 - radius * std::cos (p), -radius * std::sin (p));
    const double squared = stage * stage;
    return squared * squared;
}

void bandResponses (const double* radii, const double* centresHz, const double* frequenciesHz, double sampleRate,
    double* out, std::size_t count) noexcept
{
    // Fixed stack buffers avoid allocation; 130 bands run as 64, 64 and 2.
    constexpr std::size_t chunk = 64;
    double sines[chunk], cosines[chunk];
    for (std::size_t start = 0; start < count; start += chunk)
    {
        const std::size_t n = std::min (chunk, count - start);
        double* response = out + start;
        // The output holds the phase angles until the last loop overwrites them, so radii, read
        // only then, must not share its memory.
        for (std::size_t j = 0; j < n; ++j)
            response[j] = 2.0 * std::numbers::pi * (centresHz[start + j] - frequenciesHz[start + j]) / sampleRate;
        vectorMath::sinCos (response, sines, cosines, n);
        for (std::size_t j = 0; j < n; ++j)
        {
            const double radius = radii[start + j];
            const double re = 1.0 - radius * cosines[j];
            const double im = -radius * sines[j];
            const double stage = (1.0 - radius) / std::sqrt (re * re + im * im);
            const double squared = stage * stage;
            response[j] = squared * squared;
        }
    }
}

double bandResponse (double centreHz, double frequencyHz, double sampleRate, double divisor) noexcept
{
    return bandResponseWithRadius (bandStageRadius (centreHz, sampleRate, divisor), centreHz, frequencyHz, sampleRate);
}

double modelBandDivisor (double centreHz, bool hd) noexcept
{
    if (hd)
        return 8.0;
    const double semitone = std::pow (2.0, 1.0 / 12.0) - 1.0;
    // At 1 kHz, with an ERB of about 132.6 Hz, the ratio is about 2.27 and is raised to 4.
    return std::clamp (erb (centreHz) / (0.982 * semitone * centreHz), 4.0, 8.0);
}

int measureModelBandDelay (double centreHz, double sampleRate, double divisor)
{
    const double fs = sampleRate;
    WideHalfPiCoefficients halfPi;
    HalfPiFilter::designWide (halfPi, fs, 25.0);
    ToneTracker tracker;
    tracker.prepare (fs, windowLength (0.002, fs), windowLength (0.005, fs));

    const auto length = static_cast<std::size_t> (std::trunc (0.3 * fs));
    const auto tail = static_cast<std::size_t> (std::trunc (0.05 * fs));
    const double radius = bandStageRadius (centreHz, fs, divisor);
    const double w = 2.0 * std::numbers::pi * centreHz / fs;

    // The band level is r[i] = response at the tracked frequency x amplitude.
    // Only the tail (for the settled value) and the samples up to the first
    // crossing are needed, so the response is computed for those alone.
    std::vector<double> input (length), amplitude (length), frequency (length);
    const auto level = [&] (std::size_t i)
    { return bandResponseWithRadius (radius, centreHz, frequency[i], fs) * amplitude[i]; };

    long long delaySum = 0;
    for (const bool sine : { false, true })
    {
        // Without the reset the sine pass would begin with the tracker still following the cosine.
        tracker.reset();
        for (std::size_t i = 0; i < length; ++i)
        {
            const double phase = static_cast<double> (i) * w;
            input[i] = sine ? std::sin (phase) : std::cos (phase);
        }
        tracker.processFrequencyOnly (halfPi, input.data(), length, fs, amplitude.data(), frequency.data());

        double settled = 0.0;
        for (std::size_t i = length - tail; i < length; ++i)
            settled += level (i);
        settled /= static_cast<double> (tail);

        std::size_t delay = 0;
        // The negated test also steps over a NaN level, and a level that never gets there yields
        // the full length.
        while (delay < length && ! (level (delay) >= 0.1 * settled))
            ++delay;
        delaySum += static_cast<long long> (delay);
    }
    // Integer division drops a half sample: 100 and 103 give 101.
    return static_cast<int> (delaySum / 2);
}

ModelBandSize sizeModelBand (double centreHz, double sampleRate, bool hd, int maxDelay)
{
    double divisor = modelBandDivisor (centreHz, hd);
    int delay = measureModelBandDelay (centreHz, sampleRate, divisor);
    if (! hd)
    {
        while (delay > maxDelay && divisor > 4.0)
        {
            // The last step lands on exactly 4, as 4.1 does, and the loop then ends even if the
            // delay is still above maxDelay.
            divisor = std::max (4.0, divisor - 0.25);
            delay = measureModelBandDelay (centreHz, sampleRate, divisor);
        }
    }
    return { divisor, delay };
}

} // namespace velmora::sorbane
