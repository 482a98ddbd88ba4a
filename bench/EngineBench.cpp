// Cost of the whole engine on a kick-and-bass signal (the key ducks the bass
// on every beat), as a fraction of real time: the "rt" counter, 0.05 meaning
// 5 % of one core. One case per configuration that sets the price, then the
// slowest 64-sample blocks over a minute of audio (each block's CPU time at
// its least over three identical runs; the 99.9th percentile and the maximum,
// as a fraction of the block's own duration), and the wet delay line alone
// as the floor any per-sample engine pays.

#include "KickBassSignal.h"
#include "engine/SpectralEngine.h"

#include "BenchStatistics.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

using velmora::sorbane::CrossfadeDelay;
using velmora::sorbane::EngineSettings;
using velmora::sorbane::SpectralEngine;
using velmora::sorbane::bench::KickBassSignal;

namespace
{
struct Configuration
{
    double sampleRate;
    bool hd;
    int detect; // 0 Mono, 1 Stereo
    bool margin;
    bool keyModel = false;
};

constexpr Configuration normalMono { 48000.0, false, 0, false }; // key model off
constexpr Configuration normalStereo { 48000.0, false, 1, false };
constexpr Configuration hdStereoMargin { 48000.0, true, 1, true };
constexpr Configuration hdAt96k { 96000.0, true, 0, false };
// The plug-in's own defaults (NormalMonoDefault48k) have the key model on.
constexpr Configuration normalMonoKeyModel { 48000.0, false, 0, false, true };
constexpr Configuration hdStereoMarginKeyModel { 48000.0, true, 1, true, true };

// Four seconds hold two bars of the pattern; longer runs loop them.
const KickBassSignal& signalAt (double sampleRate)
{
    static const KickBassSignal at48 (48000.0, 4.0);
    static const KickBassSignal at96 (96000.0, 4.0);
    return sampleRate > 48000.0 ? at96 : at48;
}

SpectralEngine& preparedEngine (const Configuration& c)
{
    static auto engine = std::make_unique<SpectralEngine>(); // large; prepared once per case
    EngineSettings settings;
    settings.detect = c.detect;
    settings.marginOn = c.margin;
    settings.keyModel = c.keyModel;
    engine->setParameters (settings);
    engine->prepare (c.sampleRate, c.hd);
    return *engine;
}

// The processor runs every block with denormals flushed to zero; without it
// the decaying states of bands and bells far from the kick slow everything
// down in a way no host would see.
struct FlushDenormals
{
#if defined(__SSE__) || defined(_M_X64)
    const unsigned int saved = _mm_getcsr();
    FlushDenormals() { _mm_setcsr (saved | 0x8040); } // flush-to-zero and denormals-are-zero
    ~FlushDenormals() { _mm_setcsr (saved); }
#endif
};

// Time this thread has spent running, not the wall clock's.
double threadCpuSeconds() noexcept
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) + 1.0e-9 * static_cast<double> (t.tv_nsec);
}

struct Runner
{
    SpectralEngine& engine;
    const KickBassSignal& signal;
    std::size_t position = 0;
    double sink = 0.0;

    // Kept out of line so a profiler can count this alone.
#if defined(__GNUC__)
    __attribute__ ((noinline))
#endif
    void run (std::size_t frames) noexcept
    {
        for (std::size_t i = 0; i < frames; ++i)
        {
            double wetLeft, wetRight;
            engine.processSample (signal.trackLeft[position], signal.trackRight[position], signal.keyLeft[position],
                signal.keyRight[position], wetLeft, wetRight);
            sink += wetLeft + wetRight;
            if (++position == signal.size())
                position = 0;
        }
    }
};

void averageCost (benchmark::State& state, const Configuration& c)
{
    Runner runner { preparedEngine (c), signalAt (c.sampleRate) };
    const FlushDenormals flush;
    runner.run (static_cast<std::size_t> (c.sampleRate)); // one second to settle the cuts
    const auto frames = static_cast<std::size_t> (c.sampleRate / 10.0);
    for (auto _ : state)
    {
        runner.run (frames);
        benchmark::DoNotOptimize (runner.sink);
    }
    state.counters["rt"] =
        benchmark::Counter (0.1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Every 64-sample block holds exactly one hop, so the slowest blocks are the
// hops that cost most. Each block's own CPU time is taken, its minimum over a
// few identical runs of the same minute: a block that another process
// pre-empted, or whose caches it emptied, in one run is timed clean in
// another, so what remains is the engine's own worst case.
void slowestBlocks (benchmark::State& state, const Configuration& c)
{
    constexpr std::size_t block = 64;
    constexpr int runs = 3;
    const auto blocks = static_cast<std::size_t> (60.0 * c.sampleRate) / block;
    std::vector<double> seconds (blocks, std::numeric_limits<double>::infinity());

    for (auto _ : state)
    {
        double firstSink = 0.0;
        for (int run = 0; run < runs; ++run)
        {
            Runner runner { preparedEngine (c), signalAt (c.sampleRate) };
            const FlushDenormals flush;
            for (auto& s : seconds)
            {
                const double start = threadCpuSeconds();
                runner.run (block);
                s = std::min (s, threadCpuSeconds() - start);
            }
            benchmark::DoNotOptimize (runner.sink);
            if (run == 0)
                firstSink = runner.sink;
            else if (runner.sink != firstSink)
                state.SkipWithError ("the runs differ, so their block times do not pair up");
        }
    }

    std::sort (seconds.begin(), seconds.end());
    const double blockSeconds = static_cast<double> (block) / c.sampleRate;
    state.counters["p999"] = seconds[blocks * 999 / 1000] / blockSeconds;
    state.counters["max"] = seconds.back() / blockSeconds;
}

void WetDelayOnly (benchmark::State& state)
{
    constexpr double sampleRate = 48000.0;
    const auto& signal = signalAt (sampleRate);
    CrossfadeDelay line;
    line.prepare (sampleRate, 5370);
    line.reset (912);
    double sink = 0.0;
    for (auto _ : state)
    {
        for (std::size_t i = 0; i < 4800; ++i)
        {
            const auto [l, r] = line.process (signal.trackLeft[i], signal.trackRight[i]);
            sink += l + r;
        }
        benchmark::DoNotOptimize (sink);
    }
    state.counters["rt"] =
        benchmark::Counter (0.1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
} // namespace

BENCHMARK_CAPTURE (averageCost, NormalMonoKeyModelOff48k, normalMono)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK_CAPTURE (averageCost, NormalStereo48k, normalStereo)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK_CAPTURE (averageCost, HdStereoMargin48k, hdStereoMargin)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK_CAPTURE (averageCost, HdMono96k, hdAt96k)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK_CAPTURE (averageCost, NormalMonoDefault48k, normalMonoKeyModel)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
BENCHMARK_CAPTURE (averageCost, HdStereoMarginKeyModel48k, hdStereoMarginKeyModel)
    ->Unit (benchmark::kMillisecond)
    ->Apply (velmora::sorbane::bench::withMinimum);
// The slowest blocks repeat their runs themselves; one repetition each.
BENCHMARK_CAPTURE (slowestBlocks, NormalMonoKeyModelOff48k, normalMono)
    ->Iterations (1)
    ->Repetitions (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (slowestBlocks, HdStereoMargin48k, hdStereoMargin)
    ->Iterations (1)
    ->Repetitions (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (slowestBlocks, NormalMonoDefault48k, normalMonoKeyModel)
    ->Iterations (1)
    ->Repetitions (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (slowestBlocks, HdStereoMarginKeyModel48k, hdStereoMarginKeyModel)
    ->Iterations (1)
    ->Repetitions (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (WetDelayOnly)->Unit (benchmark::kMillisecond)->Apply (velmora::sorbane::bench::withMinimum);
