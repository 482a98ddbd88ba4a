// Cost of the bell bank at 48 kHz: the per-sample cascade (one of the two hot
// loops of the engine) for the Normal (124 bells) and HD (370 bells) banks,
// both processing channels, as a fraction of real time; the two-lane cascade
// is measured next to its scalar reference, with every band cut and with a
// bass duck that leaves the bells above it flat. Also the per-hop gain solve.

#include "engine/BandLayout.h"
#include "engine/BellBank.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

using velmora::sorbane::BellBank;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int samplesPerIteration = 4800; // 0.1 s of audio

std::vector<double> bandGrid (bool hd)
{
    return velmora::sorbane::makeBandLayout (sampleRate, hd);
}

BellBank designedBank (bool hd)
{
    BellBank bank;
    const double top = 440.0 * std::pow (2.0, 5.5);
    if (hd)
        bank.design (sampleRate, bandGrid (true), 21.6, 72, top, 36, 12);
    else
        bank.design (sampleRate, bandGrid (false), 7.2, 24, top, 18, 8);
    return bank;
}

// Two cut vectors that keep every channel busy (never idle); with bassOnly,
// only the bands below 200 Hz are cut, as when a kick ducks a bass.
std::vector<double> cutPattern (const BellBank& bank, double phase, bool bassOnly = false)
{
    std::vector<double> cuts (bank.analysisBandCount);
    for (std::size_t j = 0; j < cuts.size(); ++j)
        if (! bassOnly || bank.bellCentres[j] < 200.0)
            cuts[j] = 10.0 + 8.0 * std::sin (0.15 * static_cast<double> (j) + phase);
    return cuts;
}

std::vector<double> noise (std::size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-0.5, 0.5);
    std::vector<double> v (length);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

void setRealTimeCounter (benchmark::State& state, double audioSecondsPerIteration)
{
    // CPU seconds per second of audio: the fraction of one core in real time.
    state.counters["realtime_fraction"] =
        benchmark::Counter (static_cast<double> (state.iterations()) * audioSecondsPerIteration,
            benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

template <bool twoLanes> void cascade (benchmark::State& state)
{
    auto bank = designedBank (state.range (0) != 0);
    const bool bassOnly = state.range (1) != 0;
    const auto cuts0 = cutPattern (bank, 0.0, bassOnly);
    const auto cuts1 = cutPattern (bank, 1.0, bassOnly);
    const auto in0 = noise (samplesPerIteration, 1), in1 = noise (samplesPerIteration, 2);

    // Settled gains with the increments zeroed: a sample costs the same
    // whether or not a ramp runs, and the coefficients then stay in range
    // however long the benchmark runs.
    for (int hop = 0; hop < 4; ++hop)
    {
        bank.setGains (0, cuts0.data(), 64);
        bank.setGains (1, cuts1.data(), 64);
    }
    bank.freezeRamps();

    for (auto _ : state)
    {
        double sum = 0.0;
        for (int i = 0; i < samplesPerIteration; ++i)
        {
            double x0 = in0[static_cast<std::size_t> (i)], x1 = in1[static_cast<std::size_t> (i)];
            if constexpr (twoLanes)
            {
                bank.process (x0, x1);
            }
            else
            {
                x0 = bank.processChannel (0, x0);
                x1 = bank.processChannel (1, x1);
            }
            sum += x0 + x1;
        }
        benchmark::DoNotOptimize (sum);
    }
    state.counters["bells"] = static_cast<double> (bank.bellCount());
    setRealTimeCounter (state, samplesPerIteration / sampleRate);
}

void cascadeTwoLanes (benchmark::State& state)
{
    cascade<true> (state);
}
void cascadeScalarReference (benchmark::State& state)
{
    cascade<false> (state);
}

// One hop's solve for both channels (the engine's worst case: the channels differ).
void solveHop (benchmark::State& state)
{
    auto bank = designedBank (state.range (0) != 0);
    const auto cutsA = cutPattern (bank, 0.0);
    const auto cutsB = cutPattern (bank, 2.0);
    bool flip = false;
    for (auto _ : state)
    {
        flip = ! flip;
        bank.setGains (0, flip ? cutsA.data() : cutsB.data(), 64);
        bank.setGains (1, flip ? cutsB.data() : cutsA.data(), 64);
        benchmark::ClobberMemory();
    }
    state.counters["bells"] = static_cast<double> (bank.bellCount());
    setRealTimeCounter (state, 64.0 / sampleRate);
}

void designBank (benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize (designedBank (state.range (0) != 0).bellCount());
}
} // namespace

// Arguments: 0 Normal (124 bells), 1 HD (370 bells); then for the cascade
// 0 every band cut, 1 a bass duck.
BENCHMARK (cascadeTwoLanes)
    ->ArgsProduct ({ { 0, 1 }, { 0, 1 } })
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (cascadeScalarReference)
    ->ArgsProduct ({ { 0, 1 }, { 0 } })
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (solveHop)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (designBank)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->Apply (velmora::sorbane::bench::withMinimum);
