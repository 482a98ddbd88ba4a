#pragma once

// The machine the benchmarks run on is often shared: with repetitions
// (--benchmark_repetitions=5), the fastest run is the one least disturbed, so
// every benchmark also reports the minimum over its repetitions.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace velmora::sorbane::bench
{

inline void withMinimum (benchmark::internal::Benchmark* b)
{
    b->ComputeStatistics ("min", [] (const std::vector<double>& v) { return *std::min_element (v.begin(), v.end()); });
}

} // namespace velmora::sorbane::bench
