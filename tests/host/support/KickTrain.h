#pragma once

// The key of the host-level learned-hit tests: a kick every 0.3 s (a sweep
// from 150 Hz down to 50 Hz under a 50 ms decay), over a 55 Hz bass track,
// and the text of the saved hits in a state blob.

#include <cmath>
#include <numbers>
#include <string>

namespace velmora::sorbane::kicks
{

constexpr double period = 0.3;

inline int length (double sampleRate, int hits)
{
    return static_cast<int> (std::lround (hits * period * sampleRate));
}

inline float kickSample (double sampleRate, int i, int hits)
{
    const int periodSamples = length (sampleRate, 1);
    if (i < 0 || i >= hits * periodSamples)
        return 0.0f;
    const double t = static_cast<double> (i % periodSamples) / sampleRate;
    const double phase = 2.0 * std::numbers::pi * (50.0 * t + 100.0 * 0.015 * (1.0 - std::exp (-t / 0.015)));
    return static_cast<float> (0.8 * std::exp (-t / 0.05) * std::sin (phase));
}

inline float bassSample (double sampleRate, int i)
{
    return static_cast<float> (0.3 * std::sin (2.0 * std::numbers::pi * 55.0 * i / sampleRate));
}

/** The "KeyModel" element of a saved state, empty when it has none. */
inline std::string keyModelText (const void* blob, std::size_t size)
{
    const std::string text (static_cast<const char*> (blob), size);
    const auto from = text.find ("<KeyModel");
    if (from == std::string::npos)
        return {};
    const auto to = text.find ("</KeyModel>", from);
    return to == std::string::npos ? text.substr (from) : text.substr (from, to - from);
}

} // namespace velmora::sorbane::kicks
