// Cost of the key model's tone estimator at 48 kHz. One refit: the "hop"
// counter is its share of one 64-sample hop's real time (1333 us). The
// slowest 64-sample block: the engine runs its hop while the estimator of
// every hit tracker in use refits on the same hop ("block": share of the
// block's real time; the target is under 0.25 in HD); one tracker per key
// analysis channel (one for mono detect, the default; two for stereo) and as
// many again for the track under Margin. Each "Block" case times the same
// engine without the refits, as the reference. Until the hit trackers feed
// the estimators inside the engine, they are driven beside it here, on noise,
// their dearest key.
//
// Keys of one refit: two low tones with a little noise (the usual bass and
// kick case, K = 2) and plain noise (every basis column kept, the dearest
// amplitude fits).

#include "engine/BandLayout.h"
#include "engine/SpectralEngine.h"
#include "engine/ToneEstimator.h"

#include <benchmark/benchmark.h>

#include <array>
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

// trackers: how many hit trackers run at these settings, one per key
// analysis channel in use (mono detect uses one) and as many again for the
// track under Margin; 0 times the engine's block alone, as the reference.
void slowestBlock (benchmark::State& state, bool hd, int detect, bool margin, bool withRefits)
{
    static SpectralEngine engine; // large; prepared once per case
    EngineSettings settings;
    settings.detect = detect;
    settings.marginOn = margin;
    engine.setParameters (settings);
    engine.prepare (sampleRate, hd);

    const unsigned trackerCount = withRefits ? (detect == 0 ? 1u : 2u) * (margin ? 2u : 1u) : 0u;
    std::vector<DrivenEstimator> trackers;
    for (unsigned t = 0; t < trackerCount; ++t)
        trackers.emplace_back (hd, false, 10 + t);

    std::mt19937 random (1);
    std::uniform_real_distribution<double> uniform (-0.5, 0.5);
    std::array<std::array<double, 4>, hopSize> frames{};
    for (auto& f : frames)
        for (auto& x : f)
            x = uniform (random);

    double sink = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        for (auto& t : trackers)
            t.advanceToRun();
        state.ResumeTiming();
        for (const auto& f : frames)
        {
            double wetLeft, wetRight;
            engine.processSample (f[0], f[1], f[2], f[3], wetLeft, wetRight);
            sink += wetLeft + wetRight;
        }
        for (auto& t : trackers)
            sink += t.run();
    }
    benchmark::DoNotOptimize (sink);
    state.counters["block"] = benchmark::Counter (
        hopSize / sampleRate, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["refits"] = trackerCount;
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

// Default settings (mono detect), stereo detect, and stereo detect with Margin.
void BlockNormalMargin (benchmark::State& state)
{
    slowestBlock (state, false, 1, true, false);
}
void SlowestBlockNormalMargin (benchmark::State& state)
{
    slowestBlock (state, false, 1, true, true);
}
void BlockHdMono (benchmark::State& state)
{
    slowestBlock (state, true, 0, false, false);
}
void SlowestBlockHdMono (benchmark::State& state)
{
    slowestBlock (state, true, 0, false, true);
}
void BlockHdStereo (benchmark::State& state)
{
    slowestBlock (state, true, 1, false, false);
}
void SlowestBlockHdStereo (benchmark::State& state)
{
    slowestBlock (state, true, 1, false, true);
}
void BlockHdMargin (benchmark::State& state)
{
    slowestBlock (state, true, 1, true, false);
}
void SlowestBlockHdMargin (benchmark::State& state)
{
    slowestBlock (state, true, 1, true, true);
}
} // namespace

BENCHMARK (ToneRefitNormalTones)->Unit (benchmark::kMicrosecond);
BENCHMARK (ToneRefitNormalNoise)->Unit (benchmark::kMicrosecond);
BENCHMARK (ToneRefitHdTones)->Unit (benchmark::kMicrosecond);
BENCHMARK (ToneRefitHdNoise)->Unit (benchmark::kMicrosecond);
BENCHMARK (BlockNormalMargin)->Unit (benchmark::kMicrosecond);
BENCHMARK (SlowestBlockNormalMargin)->Unit (benchmark::kMicrosecond);
BENCHMARK (BlockHdMono)->Unit (benchmark::kMicrosecond);
BENCHMARK (SlowestBlockHdMono)->Unit (benchmark::kMicrosecond);
BENCHMARK (BlockHdStereo)->Unit (benchmark::kMicrosecond);
BENCHMARK (SlowestBlockHdStereo)->Unit (benchmark::kMicrosecond);
BENCHMARK (BlockHdMargin)->Unit (benchmark::kMicrosecond);
BENCHMARK (SlowestBlockHdMargin)->Unit (benchmark::kMicrosecond);
