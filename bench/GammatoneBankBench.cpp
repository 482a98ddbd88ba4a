// Cost of the band analysers per second of audio at 48 kHz: one analysed
// signal through the full Normal (124 bands) and HD (370 bands) grids, the
// vectorised band loop (as dispatched, and held to the baseline instruction
// set) against the one-band-at-a-time reference.

#include "engine/BandLayout.h"
#include "engine/GammatoneBank.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSamples = 4800; // 0.1 s per iteration

struct Shared
{
    HalfPiCoefficients halfPiCoefficients {};
    BandPoles poles;
    std::vector<double> input;

    explicit Shared (bool hd)
    {
        HalfPiFilter::design (halfPiCoefficients, sampleRate, 25.0);
        poles.assign (makeBandLayout (sampleRate, hd), sampleRate, hd ? 2.0 : 1.0);
        std::mt19937 random (1);
        std::normal_distribution<double> noise (0.0, 0.25);
        for (int i = 0; i < blockSamples; ++i)
            input.push_back (noise (random));
    }

    AnalysisShared view() const
    {
        return { halfPiCoefficients, poles, 1.0 - std::exp (-1.0 / (0.001 * sampleRate)),
            1.0 - std::exp (-1.0 / (0.01 * sampleRate)) };
    }
};

// The fast bank held to the baseline instruction set, to see what the wider
// vectors chosen at run time add.
struct BaselineGammatoneBank : GammatoneBank
{
    void process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
    {
        processBaseline (x, bandCount, shared);
    }
};

template <typename Bank>
void analyse (benchmark::State& state, bool hd)
{
    const Shared shared (hd);
    const auto view = shared.view();
    const std::size_t bandCount = shared.poles.size();
    Bank bank;
    bank.prepare (bandCount);

    for (auto _ : state)
    {
        for (const double x : shared.input)
            bank.process (x, bandCount, view);
        benchmark::ClobberMemory();
    }

    // Seconds of processor time per second of audio.
    const double audioSeconds = static_cast<double> (state.iterations()) * blockSamples / sampleRate;
    state.counters["realtime_fraction"] =
        benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["bands"] = static_cast<double> (bandCount);
}

// The dispatched bank against the reference in one loop, block by block in
// turn, so both see the same machine: "speedup" is the reference's time over
// the bank's (the fastest block of each counts, the least disturbed).
void speedup (benchmark::State& state, bool hd)
{
    using Clock = std::chrono::steady_clock;
    const Shared shared (hd);
    const auto view = shared.view();
    const std::size_t bandCount = shared.poles.size();
    GammatoneBank bank;
    ReferenceGammatoneBank reference;
    bank.prepare (bandCount);
    reference.prepare (bandCount);
    double fastest[2] = { 1.0e9, 1.0e9 };
    for (auto _ : state)
    {
        const auto start = Clock::now();
        for (const double x : shared.input)
            bank.process (x, bandCount, view);
        const auto middle = Clock::now();
        for (const double x : shared.input)
            reference.process (x, bandCount, view);
        const auto end = Clock::now();
        benchmark::ClobberMemory();
        fastest[0] = std::min (fastest[0], std::chrono::duration<double> (middle - start).count());
        fastest[1] = std::min (fastest[1], std::chrono::duration<double> (end - middle).count());
    }
    state.counters["speedup"] = fastest[1] / fastest[0];
    state.counters["bands"] = static_cast<double> (bandCount);
}

void GammatoneBankSpeedupNormal (benchmark::State& state) { speedup (state, false); }
void GammatoneBankSpeedupHd (benchmark::State& state) { speedup (state, true); }

void GammatoneBankNormal (benchmark::State& state) { analyse<GammatoneBank> (state, false); }
void GammatoneBankHd (benchmark::State& state) { analyse<GammatoneBank> (state, true); }
void BaselineGammatoneBankNormal (benchmark::State& state) { analyse<BaselineGammatoneBank> (state, false); }
void BaselineGammatoneBankHd (benchmark::State& state) { analyse<BaselineGammatoneBank> (state, true); }
void ReferenceGammatoneBankNormal (benchmark::State& state) { analyse<ReferenceGammatoneBank> (state, false); }
void ReferenceGammatoneBankHd (benchmark::State& state) { analyse<ReferenceGammatoneBank> (state, true); }
} // namespace

BENCHMARK (GammatoneBankSpeedupNormal)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (GammatoneBankSpeedupHd)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (GammatoneBankNormal)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (BaselineGammatoneBankNormal)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (ReferenceGammatoneBankNormal)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (GammatoneBankHd)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (BaselineGammatoneBankHd)->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK (ReferenceGammatoneBankHd)->Apply (velmora::sorbane::bench::withMinimum);
