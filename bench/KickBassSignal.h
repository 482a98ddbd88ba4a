#pragma once

// The signal the engine benchmarks run on: the classic sidechain case. The
// key is a kick at 120 BPM (a pitch-swept sine with a short click); the
// track is a bass line under it with a little stereo air, so the ducker cuts
// on every beat and both the analysers and the bell solver stay busy.

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace velmora::sorbane::bench
{

struct KickBassSignal
{
    std::vector<double> keyLeft, keyRight, trackLeft, trackRight;

    KickBassSignal (double sampleRate, double seconds)
    {
        const auto length = static_cast<std::size_t> (sampleRate * seconds);
        keyLeft.resize (length);
        keyRight.resize (length);
        trackLeft.resize (length);
        trackRight.resize (length);

        const double twoPi = 2.0 * std::numbers::pi;
        const auto beat = static_cast<std::size_t> (sampleRate * 0.5);
        const double bassNotes[4] = { 55.0, 55.0, 65.41, 49.0 };
        std::mt19937 random (7);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);

        double kickPhase = 0.0, bassPhase = 0.0;
        for (std::size_t i = 0; i < length; ++i)
        {
            const double t = static_cast<double> (i % beat) / sampleRate;
            if (i % beat == 0)
                kickPhase = 0.0;

            // Kick: 160 Hz falling to 45 Hz, a 5 ms click on top.
            const double kickHz = 45.0 + 115.0 * std::exp (-t / 0.03);
            kickPhase += twoPi * kickHz / sampleRate;
            const double click = t < 0.005 ? 0.3 * noise (random) * (1.0 - t / 0.005) : 0.0;
            const double kick = 0.9 * std::exp (-t / 0.18) * std::sin (kickPhase) + click;
            keyLeft[i] = kick;
            keyRight[i] = 0.97 * kick;

            // Bass: a few harmonics of the note of the beat, and quiet noise for air.
            const double bassHz = bassNotes[(i / beat) % 4];
            bassPhase += twoPi * bassHz / sampleRate;
            double bass = 0.0;
            for (int h = 1; h <= 6; ++h)
                bass += std::sin (h * bassPhase) / h;
            const double air = 0.02 * noise (random);
            trackLeft[i] = 0.35 * bass + air;
            trackRight[i] = 0.33 * bass - air;
        }
    }

    std::size_t size() const noexcept { return keyLeft.size(); }
};

} // namespace velmora::sorbane::bench
