// Cost of the whole engine per second of audio at 48 kHz, as a fraction of
// real time (the "rt" counter: 0.05 means 5 % of one core), for the detect
// modes and qualities that set its price. Track and key are noise, so
// nothing idles. The wet delay line alone runs beside them as the floor any
// per-sample engine pays.

#include "engine/SpectralEngine.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using velmora::sorbane::CrossfadeDelay;
using velmora::sorbane::EngineSettings;
using velmora::sorbane::SpectralEngine;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr std::size_t blockLength = 4800; // 0.1 s per iteration

struct StereoNoise
{
    std::vector<double> left, right;

    explicit StereoNoise (unsigned seed)
        : left (blockLength)
        , right (blockLength)
    {
        std::mt19937 generator (seed);
        std::uniform_real_distribution<double> uniform (-0.5, 0.5);
        for (std::size_t i = 0; i < blockLength; ++i)
        {
            left[i] = uniform (generator);
            right[i] = uniform (generator);
        }
    }
};

void reportRealTimeFraction (benchmark::State& state)
{
    const double audioSeconds = static_cast<double> (blockLength) / sampleRate;
    state.counters["rt"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void runEngine (benchmark::State& state, bool hd, int detect, bool margin)
{
    static SpectralEngine engine; // large; prepared once per case
    EngineSettings settings;
    settings.detect = detect;
    settings.marginOn = margin;
    engine.setParameters (settings);
    engine.prepare (sampleRate, hd);

    const StereoNoise track (1), key (2);
    double sink = 0.0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < blockLength; ++i)
        {
            double wetLeft, wetRight;
            engine.processSample (track.left[i], track.right[i], key.left[i], key.right[i], wetLeft, wetRight);
            sink += wetLeft + wetRight;
        }
        benchmark::DoNotOptimize (sink);
    }
    reportRealTimeFraction (state);
}

void EngineNormalMonoDetect (benchmark::State& state)
{
    runEngine (state, false, 0, false);
}
void EngineNormalStereoDetect (benchmark::State& state)
{
    runEngine (state, false, 1, false);
}
void EngineHdStereoDetectMargin (benchmark::State& state)
{
    runEngine (state, true, 1, true);
}

void WetDelayOnly (benchmark::State& state)
{
    CrossfadeDelay line;
    line.prepare (sampleRate, 5370);
    line.reset (912);
    const StereoNoise track (1);
    double sink = 0.0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < blockLength; ++i)
        {
            const auto [l, r] = line.process (track.left[i], track.right[i]);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    reportRealTimeFraction (state);
}
} // namespace

BENCHMARK (EngineNormalMonoDetect)->Unit (benchmark::kMillisecond);
BENCHMARK (EngineNormalStereoDetect)->Unit (benchmark::kMillisecond);
BENCHMARK (EngineHdStereoDetectMargin)->Unit (benchmark::kMillisecond);
BENCHMARK (WetDelayOnly)->Unit (benchmark::kMillisecond);
