// Cost of one refit of the key model's tone estimator at 48 kHz: the "hop"
// counter is its share of one 64-sample hop's real time (1333 us). Every hit
// tracker in use (one per key analysis channel, as many again for the track
// under Margin or Mask) refits on the same hop; the whole engine's slowest
// blocks with the key model on, those refits included, are in EngineBench.
//
// Keys: two low tones with a little noise (the usual bass and kick case,
// K = 2) and plain noise (every basis column kept, the dearest amplitude fits).

#include "engine/BandLayout.h"
#include "engine/EngineConstants.h"
#include "engine/ToneEstimator.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int hopSize = 64;
constexpr std::size_t keyLength = 1 << 14;

// The slowest band's delay at 48 kHz, and the key-model bandwidth divisor
// of the HD bands (Normal's vary from 4 to 8; the cost does not).
std::int32_t lowestBandDelay (bool hd)
{
    return measureBandDelay (C0, sampleRate, hd ? 2.0 : 1.0);
}

void prepareEstimator (ToneEstimator& e, bool hd)
{
    const auto centres = makeBandLayout (sampleRate, hd);
    std::size_t low = 0;
    while (low < centres.size() && centres[low] < 600.0)
        ++low;
    e.prepare (sampleRate, centres, low, std::vector<double> (low, hd ? 8.0 : 6.0), lowestBandDelay (hd));
}

// Decimated analytic key samples, one per estimator input.
std::vector<std::complex<double>> analyticKey (bool tonal, int decimation, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> normal (0.0, tonal ? 0.003 : 0.3);
    std::vector<std::complex<double>> key (keyLength);
    const double step = 2.0 * std::numbers::pi * decimation / sampleRate;
    for (std::size_t n = 0; n < keyLength; ++n)
        key[n] = (tonal ? 0.5 * std::polar (1.0, 55.0 * step * n) + 0.2 * std::polar (1.0, 110.0 * step * n) : 0.0)
                 + std::complex<double> (normal (random), normal (random));
    return key;
}

// Advances one estimator by a run period and runs it once.
struct DrivenEstimator
{
    ToneEstimator estimator;
    std::vector<std::complex<double>> key;
    std::size_t next = 0;
    std::int64_t hop = 0;

    DrivenEstimator (bool hd, bool tonal, unsigned seed)
    {
        prepareEstimator (estimator, hd);
        key = analyticKey (tonal, estimator.decimation, seed);
        // Fill the window and let the basis settle on the key.
        for (int i = 0; i < 64; ++i)
        {
            advanceToRun();
            run();
        }
    }

    void push (int inputSamples)
    {
        for (int i = 0; i < inputSamples / estimator.decimation; ++i)
        {
            const auto x = key[next++ % keyLength];
            estimator.pushSample (x.real(), x.imag());
        }
    }

    // Pushes the samples up to the next due hop without running it.
    void advanceToRun()
    {
        while ((hop + 1) % estimator.runPeriod != 0)
        {
            push (hopSize);
            estimator.processHop (hopSize * ++hop);
        }
        push (hopSize);
    }

    double run() { return estimator.processHop (hopSize * ++hop); }
};

void refit (benchmark::State& state, bool hd, bool tonal)
{
    DrivenEstimator driven (hd, tonal, 3);
    double confidence = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        driven.advanceToRun();
        state.ResumeTiming();
        confidence = driven.run();
        benchmark::DoNotOptimize (confidence);
    }
    state.counters["hop"] = benchmark::Counter (
        hopSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["confidence"] = confidence;
    state.counters["M"] = static_cast<double> (driven.estimator.correlationSize);
}

void ToneRefitNormalTones (benchmark::State& state)
{
    refit (state, false, true);
}
void ToneRefitNormalNoise (benchmark::State& state)
{
    refit (state, false, false);
}
void ToneRefitHdTones (benchmark::State& state)
{
    refit (state, true, true);
}
void ToneRefitHdNoise (benchmark::State& state)
{
    refit (state, true, false);
}

} // namespace

BENCHMARK (ToneRefitNormalTones)->Unit (benchmark::kMicrosecond)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (ToneRefitNormalNoise)->Unit (benchmark::kMicrosecond)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (ToneRefitHdTones)->Unit (benchmark::kMicrosecond)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (ToneRefitHdNoise)->Unit (benchmark::kMicrosecond)->Apply (velmora::sorbane::bench::withMinimum);
