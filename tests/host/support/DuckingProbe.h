#pragma once

// The signals of the host-level ducking tests: a track with tones at 1 kHz
// and 125 Hz, a 1 kHz key, and the level of one tone in the settled output.
// A broadband compressor would turn both tones down; the plug-in must turn
// down only the one in the key's band.

#include <cmath>
#include <numbers>
#include <vector>

namespace velmora::sorbane::ducking
{

constexpr double trackToneGain = 0.05;
constexpr double keyToneGain = 0.5;

inline float trackSample (double sampleRate, int i)
{
    const double t = i / sampleRate;
    return static_cast<float> (trackToneGain
                               * (std::sin (2.0 * std::numbers::pi * 1000.0 * t) + std::sin (2.0 * std::numbers::pi * 125.0 * t)));
}

inline float keySample (double sampleRate, int i)
{
    return static_cast<float> (keyToneGain * std::sin (2.0 * std::numbers::pi * 1000.0 * i / sampleRate));
}

/** Cut in dB of the track tone at hz over the last 0.3 s of the output. */
inline double cutDb (const float* output, int numSamples, double sampleRate, double hz)
{
    const int from = numSamples - static_cast<int> (0.3 * sampleRate);
    double re = 0.0, im = 0.0;
    for (int i = from; i < numSamples; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hz * i / sampleRate;
        re += output[i] * std::cos (phase);
        im += output[i] * std::sin (phase);
    }
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / (numSamples - from);
    return 20.0 * std::log10 (trackToneGain) - 20.0 * std::log10 (amplitude);
}

} // namespace velmora::sorbane::ducking
