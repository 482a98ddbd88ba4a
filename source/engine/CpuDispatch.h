#pragma once

// Wider vector paths chosen at run time. The build targets the x86-64
// baseline (SSE2, two doubles per instruction); where the processor has AVX2,
// the hot loops run a second copy compiled for four. FMA is never enabled: a
// fused multiply-add rounds once where the scalar references round twice.

#if defined(__GNUC__) && defined(__x86_64__) && (defined(__linux__) || defined(_WIN32))
#define SORBANE_WIDE_VECTORS 1
#define SORBANE_WIDE_TARGET __attribute__ ((target ("avx2")))
#else
#define SORBANE_WIDE_VECTORS 0
#define SORBANE_WIDE_TARGET
#endif

// The gammatone bank's band loop also has a copy for eight doubles where the
// processor has AVX-512. Only GCC on Linux builds it: the attribute there
// also keeps GCC from fusing multiplies and adds (AVX-512 has FMA), and
// mingw-w64 cannot align the stack for 64-byte spills.
#if SORBANE_WIDE_VECTORS && defined(__linux__) && ! defined(__clang__)
#define SORBANE_WIDEST_VECTORS 1
#define SORBANE_WIDEST_TARGET __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
#else
#define SORBANE_WIDEST_VECTORS 0
#endif

#if defined(__GNUC__)
#define SORBANE_ALWAYS_INLINE inline __attribute__ ((always_inline))
#else
#define SORBANE_ALWAYS_INLINE inline
#endif

namespace velmora::sorbane
{

#if defined(__GNUC__)
#define SORBANE_HAS_LANES 1
/** Four doubles as one value: one register with AVX2, two on the baseline.
    Loads through lanesAt need not be aligned: they go through memcpy, since
    clang keeps the vector's own 32-byte alignment for a plain dereference
    whatever the type's attribute says, and faults on an unaligned address. */
using Lanes4 = double __attribute__ ((vector_size (32), aligned (8)));

SORBANE_ALWAYS_INLINE Lanes4 lanesAt (const double* p) noexcept
{
    Lanes4 v;
    __builtin_memcpy (&v, p, sizeof (v));
    return v;
}
#else
#define SORBANE_HAS_LANES 0
#endif

/** Whether this processor runs the wide paths; checked once, on first use
    (so code running during another file's static initialisation gets it
    right too). Always false where no wide path is built. */
bool wideVectorsAvailable() noexcept;

/** Whether this processor (and its operating system) runs the AVX-512 copies;
    always false where none is built. */
bool widestVectorsAvailable() noexcept;

} // namespace velmora::sorbane
