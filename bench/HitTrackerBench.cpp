// Cost of one key hit tracker at 48 kHz in its dearest moments, which run
// inside single sample frames: comparing a capture with up to three earlier
// ones while learning, fitting and matching the learned hit at each onset,
// the signature scan once per hop, and analysing a newly adopted hit. The
// key is a kick every 0.5 s, the same kick every time (learned by the third,
// then recognised) or a different one every time (never learned, so each
// onset compares its capture with all three candidates: the worst case of
// learning). Counters, as a fraction of one 64-sample block's duration
// (1333 us): the slowest single sample ("sample") and the slowest block
// ("block") over a minute of audio; the whole engine's slowest blocks with
// the key model on are in EngineBench.

#include "engine/BandLayout.h"
#include "engine/EngineConstants.h"
#include "engine/HitTracker.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t block = 64;

// One kick every half second; varied kicks sweep down to a different pitch each time.
std::vector<double> kicks (bool varied)
{
    const auto beat = static_cast<std::size_t> (0.5 * sampleRate);
    std::vector<double> key (static_cast<std::size_t> (60.0 * sampleRate));
    for (std::size_t i = 0; i < key.size(); ++i)
    {
        const std::size_t hit = i / beat;
        const double t = static_cast<double> (i % beat) / sampleRate;
        const double low = varied ? 40.0 + 9.0 * static_cast<double> (hit % 7) : 50.0;
        const double phase = 2.0 * std::numbers::pi * (low * t + 100.0 * 0.015 * (1.0 - std::exp (-t / 0.015)));
        key[i] = 0.8 * std::exp (-t / 0.05) * std::sin (phase);
    }
    return key;
}

void slowestMoments (benchmark::State& state, bool varied)
{
    using Clock = std::chrono::steady_clock;
    const auto key = kicks (varied);
    double slowestSample = 0.0, slowestBlock = 0.0;
    for (auto _ : state)
    {
        HitTracker tracker;
        tracker.prepare (
            sampleRate, makeBandLayout (sampleRate, false), false, measureBandDelay (C0, sampleRate, 1.0), {}, {});
        for (std::size_t first = 0; first + block <= key.size(); first += block)
        {
            const auto blockStart = Clock::now();
            for (std::size_t i = first; i < first + block; ++i)
            {
                const auto start = Clock::now();
                tracker.processSample (key[i]);
                slowestSample = std::max (slowestSample, std::chrono::duration<double> (Clock::now() - start).count());
            }
            slowestBlock = std::max (slowestBlock, std::chrono::duration<double> (Clock::now() - blockStart).count());
        }
        benchmark::DoNotOptimize (tracker.generation);
    }
    const double blockSeconds = static_cast<double> (block) / sampleRate;
    state.counters["sample"] = slowestSample / blockSeconds;
    state.counters["block"] = slowestBlock / blockSeconds;
}

void HitTrackerRepeatedKicks (benchmark::State& state)
{
    slowestMoments (state, false);
}
void HitTrackerVariedKicks (benchmark::State& state)
{
    slowestMoments (state, true);
}
} // namespace

BENCHMARK (HitTrackerRepeatedKicks)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (HitTrackerVariedKicks)
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
