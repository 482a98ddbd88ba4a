#pragma once

// Shared by the ducking tests of the engine: a prepared engine reused across
// cases (preparation measures every band's delay, so it is done once per rate
// and quality), tones and bursts as functions of the sample index, and the
// level of one frequency in a rendered channel.

#include "engine/SpectralEngine.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

namespace velmora::sorbane::testing
{

struct StereoSignal
{
    std::vector<double> left, right;
};

using Source = std::function<std::pair<double, double> (int)>;

inline Source silence()
{
    return [] (int) { return std::pair{ 0.0, 0.0 }; };
}

/** The same sine in both channels. */
inline Source tone (double hz, double amplitude, double rate = 44100.0)
{
    return [=] (int i)
    {
        const double x = amplitude * std::sin (2.0 * std::numbers::pi * hz * i / rate);
        return std::pair{ x, x };
    };
}

inline Source sum (Source a, Source b)
{
    return [=] (int i)
    {
        const auto [al, ar] = a (i);
        const auto [bl, br] = b (i);
        return std::pair{ al + bl, ar + br };
    };
}

/** Each channel scaled on its own (0 silences it). */
inline Source scaled (Source s, double left, double right)
{
    return [=] (int i)
    {
        const auto [l, r] = s (i);
        return std::pair{ l * left, r * right };
    };
}

/** The source from sample `start` to `end`, silence outside. */
inline Source gated (Source s, int start, int end)
{
    return [=] (int i) { return i >= start && i < end ? s (i) : std::pair{ 0.0, 0.0 }; };
}

/** One engine per rate and quality for the whole test binary; a test that
    compares two engines asks for a second instance. */
inline SpectralEngine& preparedEngine (double rate = 44100.0, bool hd = false, int instance = 0)
{
    static std::map<std::tuple<double, bool, int>, std::unique_ptr<SpectralEngine>> engines;
    auto& slot = engines[{ rate, hd, instance }];
    if (slot == nullptr)
    {
        slot = std::make_unique<SpectralEngine>();
        slot->prepare (rate, hd);
    }
    return *slot;
}

/** Applies the settings and restarts the engine from its reset state. */
inline SpectralEngine& freshEngine (const EngineSettings& settings, double rate = 44100.0, bool hd = false)
{
    auto& engine = preparedEngine (rate, hd);
    engine.setParameters (settings);
    engine.reset();
    return engine;
}

/** Runs `frames` frames from sample `start` of both sources; calls `perHop`
    after every frame on which a hop ran. */
inline StereoSignal render (SpectralEngine& engine, int frames, const Source& track, const Source& key, int start = 0,
    const std::function<void()>& perHop = {})
{
    StereoSignal out;
    out.left.reserve (static_cast<std::size_t> (frames));
    out.right.reserve (static_cast<std::size_t> (frames));
    for (int i = start; i < start + frames; ++i)
    {
        const auto [tl, tr] = track (i);
        const auto [kl, kr] = key (i);
        double wl = 0.0, wr = 0.0;
        const bool hopRuns = engine.hopDue;
        engine.processSample (tl, tr, kl, kr, wl, wr);
        out.left.push_back (wl);
        out.right.push_back (wr);
        if (perHop && hopRuns)
            perHop();
    }
    return out;
}

/** Level in dB of the component at `hz` over samples [from, to) of a channel,
    by correlation with a sine and cosine (amplitude 1 reads 0 dB). */
inline double toneLevelDb (
    const std::vector<double>& x, double hz, std::size_t from, std::size_t to, double rate = 44100.0)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }
    const double amplitude = 2.0 * std::sqrt (re * re + im * im) / static_cast<double> (to - from);
    return 20.0 * std::log10 (std::max (amplitude, 1.0e-30));
}

/** The band whose centre is nearest to hz, in octaves. */
inline std::size_t bandNear (const SpectralEngine& engine, double hz)
{
    const auto& f = engine.bandCentres;
    std::size_t best = 0;
    for (std::size_t i = 1; i < f.size(); ++i)
        if (std::abs (std::log (f[i] / hz)) < std::abs (std::log (f[best] / hz)))
            best = i;
    return best;
}

} // namespace velmora::sorbane::testing
