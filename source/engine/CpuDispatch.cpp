#include "engine/CpuDispatch.h"

namespace velmora::sorbane
{

bool wideVectorsAvailable() noexcept
{
#if SORBANE_WIDE_VECTORS
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx2") != 0;
    }();
    return available;
#else
    return false;
#endif
}

bool widestVectorsAvailable() noexcept
{
#if SORBANE_WIDEST_VECTORS
    // The run-time check also asks whether the system saves the 512-bit state.
    static const bool available = []
    {
        __builtin_cpu_init();
        return __builtin_cpu_supports ("avx512f") != 0;
    }();
    return available;
#else
    return false;
#endif
}

} // namespace velmora::sorbane
