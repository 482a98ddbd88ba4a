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

} // namespace velmora::sorbane
