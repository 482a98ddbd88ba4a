#pragma once

// Process-wide constants of the engine, computed once when the library loads.

#include <cmath>

namespace velmora::sorbane
{

/** Lowest band centre (C0, 16.3516 Hz); also the reference band of the latency. */
inline const double C0 = 440.0 * std::pow (2.0, -4.75);

/** Level in dB of a silent band: the 1e-12 envelope floor plus the 0.7 read-out
    factor that puts a unit tone at its band centre near -3.1 dB. */
inline const double levelFloorDb = 20.0 * std::log10 (1.0e-12) + 20.0 * std::log10 (0.7);

} // namespace velmora::sorbane
