/*
 * Computes dense complex linear algebra on arrays that hold real and imaginary parts apart:
 * products, Gram matrices, orthonormal columns, eigenvalues and linear solves. Matrices are
 * row-major, and results go into memory the caller supplies, while working arrays sit on the
 * stack. The products, the orthonormalisation and the two eigenvalue routines keep their
 * arithmetic in inline bodies, each wrapped once for the baseline target and, where
 * SORBANE_WIDE_VECTORS is set, once more for the wide one. Their public functions ask
 * wideVectorsAvailable() and enter one of the two wrappers, while the functions named Baseline go
 * straight to the first. The bodies keep a fixed order of additions, so a change to a loop or to
 * the grouping of a sum can change result bits.
 */
#include "engine/ComplexKernels.h"
#include "engine/CpuDispatch.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace velmora::sorbane
{
namespace
{

    // Scalar complex arithmetic written out, so that no library call with its
    // infinity and NaN recovery sits in a loop.
    struct Complex
    {
        // The zero defaults matter: a plain Complex starts the running sums further down, and an
        // empty brace pair clears matrix entries.
        double re = 0.0, im = 0.0;
    };

    // Takes four products and two sums, so an infinite operand can yield NaN where a library
    // multiply might recover it. For example (1 + 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
    SORBANE_ALWAYS_INLINE Complex multiply (Complex a, Complex b) noexcept
    {
        return { a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re };
    }

    SORBANE_ALWAYS_INLINE Complex conjugate (Complex a) noexcept
    {
        return { a.re, -a.im };
    }

    // Smith's division: scaled by the divisor's larger component, so that
    // neither the quotient nor the intermediate squares overflow.
    Complex divide (Complex a, Complex b) noexcept
    {
        // A tie takes this branch, so the ratio stays within -1 .. 1 in both. A divisor of zero
        // gives 0 / 0 here, hence NaN, so the caller must rule it out first.
        if (std::abs (b.re) >= std::abs (b.im))
        {
            const double ratio = b.im / b.re;
            const double denominator = b.re + b.im * ratio;
            return { (a.re + a.im * ratio) / denominator, (a.im - a.re * ratio) / denominator };
        }
        // For (1 + 2i) / (3 + 4i) the imaginary part is larger: ratio = 0.75, denominator = 3 *
        // 0.75 + 4 = 6.25, and the quotient is 2.75 / 6.25 = 0.44 and 0.5 / 6.25 = 0.08.
        const double ratio = b.re / b.im;
        const double denominator = b.re * ratio + b.im;
        return { (a.re * ratio + a.im) / denominator, (a.im * ratio - a.re) / denominator };
    }

    // |a| without overflow or underflow: the plain root where the squares are
    // safe, the library's hypotenuse outside that range.
    double modulus (Complex a) noexcept
    {
        // Only the larger component decides. Between the bounds its square lies between 1e-300 and
        // 1e300, so the sum of two squares still fits a double, and a smaller component whose
        // square underflows is too small to matter.
        const double larger = std::max (std::abs (a.re), std::abs (a.im));
        if (larger > 1.0e-150 && larger < 1.0e150)
            return std::sqrt (a.re * a.re + a.im * a.im);
        // Zero lands here as well, since it fails the lower bound, and comes back as zero.
        return std::hypot (a.re, a.im);
    }

    // The index is a flat one, row * columns + column, worked out by the caller. Nothing checks it
    // against the span.
    SORBANE_ALWAYS_INLINE Complex at (ConstComplexSpan s, std::size_t k) noexcept
    {
        return { s.re[k], s.im[k] };
    }

    // Writes both parts of one entry. Where a step needs the old values of two entries, as a
    // rotation does, both must be read with at before the first put.
    SORBANE_ALWAYS_INLINE void put (ComplexSpan s, std::size_t k, Complex v) noexcept
    {
        s.re[k] = v.re;
        s.im[k] = v.im;
    }

    //==============================================================================
    // The products. The estimator's have at most 12 columns; for those the
    // row being summed stays in registers, at a width fixed at compile time.
    // Every element still adds its products one at a time in the order of the
    // summed index, so the fixed, general, baseline and wide forms all give
    // the same bits. FMA stays off:
    // a fused multiply-add would round once where the plain form rounds twice.
    // The plain and adjoint forms are written out separately: folded into one
    // template, GCC no longer vectorises the 12-column rows and they take twice
    // as long.
    constexpr std::size_t registerColumns = 12;

    // accumulate: C += A B, each element going on summing from where it
    // stands, so that a product split at any inner index and finished later
    // gives the bits of the one in a single go; otherwise C = A B. A's rows
    // lie aStride apart.
    template <bool accumulate>
    SORBANE_ALWAYS_INLINE void multiplyGeneral (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b,
        ComplexSpan c, std::size_t rows, std::size_t inner, std::size_t cols) noexcept
    {
        // Row i of C is built as a combination of the rows of B, weighted by row i of A, so the
        // innermost loop walks contiguous memory. C must not overlap A or B: its rows are written
        // while both are still being read, and the __restrict pointers promise as much to the
        // compiler.
        for (std::size_t i = 0; i < rows; ++i)
        {
            double* __restrict cr = c.re + i * cols;
            double* __restrict ci = c.im + i * cols;
            // Clearing here, not in the caller, also gives a zero C when inner is 0.
            if constexpr (! accumulate)
            {
                std::fill (cr, cr + cols, 0.0);
                std::fill (ci, ci + cols, 0.0);
            }
            for (std::size_t j = 0; j < inner; ++j)
            {
                const double ar = a.re[i * aStride + j];
                const double ai = a.im[i * aStride + j];
                const double* __restrict br = b.re + j * cols;
                const double* __restrict bi = b.im + j * cols;
                for (std::size_t k = 0; k < cols; ++k)
                {
                    // The two products are joined first and then added to the running sum.
                    // multiplyRegisterRows groups them the same way; adding each product to the
                    // sum on its own would round differently and part the two forms.
                    const double pr = ar * br[k] - ai * bi[k];
                    const double pi = ar * bi[k] + ai * br[k];
                    cr[k] += pr;
                    ci[k] += pi;
                }
            }
        }
    }

    // The same sums as multiplyGeneral, but a whole row of C gathers in two local arrays whose
    // length is a compile-time constant. Memory of C is touched once per row at the end, not once
    // per inner index.
    template <std::size_t cols, bool accumulate>
    SORBANE_ALWAYS_INLINE void multiplyRegisterRows (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b,
        ComplexSpan c, std::size_t rows, std::size_t inner) noexcept
    {
        for (std::size_t i = 0; i < rows; ++i)
        {
            // The braces set every sum to +0, which is the start value multiplyGeneral gets from
            // its fill.
            double sr[cols]{}, si[cols]{};
            if constexpr (accumulate)
            {
                // Going on from the stored values, not adding a separately formed sum at the end,
                // is what keeps a split product equal to an unsplit one bit for bit.
                std::copy (c.re + i * cols, c.re + (i + 1) * cols, sr);
                std::copy (c.im + i * cols, c.im + (i + 1) * cols, si);
            }
            const double* ar = a.re + i * aStride;
            const double* ai = a.im + i * aStride;
            for (std::size_t j = 0; j < inner; ++j)
            {
                const double* __restrict br = b.re + j * cols;
                const double* __restrict bi = b.im + j * cols;
                for (std::size_t k = 0; k < cols; ++k)
                {
                    const double pr = ar[j] * br[k] - ai[j] * bi[k];
                    const double pi = ar[j] * bi[k] + ai[j] * br[k];
                    sr[k] += pr;
                    si[k] += pi;
                }
            }
            std::copy (sr, sr + cols, c.re + i * cols);
            std::copy (si, si + cols, c.im + i * cols);
        }
    }

    // Only the 12-column width has a fixed form here; the other widths take the general loop with
    // the same order of additions.
    SORBANE_ALWAYS_INLINE void multiplyAddInline (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b,
        ComplexSpan c, std::size_t rows, std::size_t inner, std::size_t cols) noexcept
    {
        if (cols == registerColumns)
            multiplyRegisterRows<registerColumns, true> (a, aStride, b, c, rows, inner);
        else
            multiplyGeneral<true> (a, aStride, b, c, rows, inner, cols);
    }

    // Turns the run-time column count into a template argument. A is taken as packed, so inner
    // also serves as its row stride.
    SORBANE_ALWAYS_INLINE void multiplyInline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
        std::size_t inner, std::size_t cols) noexcept
    {
        // clang-format off
        switch (cols)
        {
            case 1: multiplyRegisterRows<1, false> (a, inner, b, c, rows, inner); break;
            case 2: multiplyRegisterRows<2, false> (a, inner, b, c, rows, inner); break;
            case 3: multiplyRegisterRows<3, false> (a, inner, b, c, rows, inner); break;
            case 4: multiplyRegisterRows<4, false> (a, inner, b, c, rows, inner); break;
            case 5: multiplyRegisterRows<5, false> (a, inner, b, c, rows, inner); break;
            case 6: multiplyRegisterRows<6, false> (a, inner, b, c, rows, inner); break;
            case 7: multiplyRegisterRows<7, false> (a, inner, b, c, rows, inner); break;
            case 8: multiplyRegisterRows<8, false> (a, inner, b, c, rows, inner); break;
            case 9: multiplyRegisterRows<9, false> (a, inner, b, c, rows, inner); break;
            case 10: multiplyRegisterRows<10, false> (a, inner, b, c, rows, inner); break;
            case 11: multiplyRegisterRows<11, false> (a, inner, b, c, rows, inner); break;
            case 12: multiplyRegisterRows<12, false> (a, inner, b, c, rows, inner); break;
            // Takes widths above 12, and also 0, for which the loops over columns do nothing.
            default: multiplyGeneral<false> (a, inner, b, c, rows, inner, cols); break;
        }
        // clang-format on
    }

    // Row i of C sums conj (A[r][i]) B[r][.] over r in order; the loops run
    // per row of C so that its sums can stay in registers.
    SORBANE_ALWAYS_INLINE void adjointGeneral (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
        std::size_t colsA, std::size_t colsB) noexcept
    {
        // A is read down its column i while B is read along its rows, so A^H is never formed in
        // memory. With rows equal to 0 the fills leave C zero.
        for (std::size_t i = 0; i < colsA; ++i)
        {
            double* __restrict cr = c.re + i * colsB;
            double* __restrict ci = c.im + i * colsB;
            std::fill (cr, cr + colsB, 0.0);
            std::fill (ci, ci + colsB, 0.0);
            for (std::size_t r = 0; r < rows; ++r)
            {
                const double ar = a.re[r * colsA + i];
                const double ai = a.im[r * colsA + i];
                const double* __restrict br = b.re + r * colsB;
                const double* __restrict bi = b.im + r * colsB;
                for (std::size_t k = 0; k < colsB; ++k)
                {
                    // conj (a) b written out: (ar - i ai)(br + i bi) has real part ar br + ai bi
                    // and imaginary part ar bi - ai br. For a = 1 + 2i and b = 3 + 4i that is 11
                    // and -2.
                    const double pr = ar * br[k] + ai * bi[k];
                    const double pi = ar * bi[k] - ai * br[k];
                    cr[k] += pr;
                    ci[k] += pi;
                }
            }
        }
    }

    // Row i of C = A^H B over the columns first .. first + width - 1, B's
    // rows colsB apart: fixed widths, so that the columns go in lanes.
    template <std::size_t width, std::size_t colsB>
    SORBANE_ALWAYS_INLINE void adjointRowInRegisters (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c,
        std::size_t rows, std::size_t colsA, std::size_t i, std::size_t first) noexcept
    {
        // Holds only the requested columns, so gramOfWidth can leave out whole blocks left of the
        // diagonal. first + width must not exceed colsB, or the reads and the copies below run
        // into the next row.
        double sr[width]{}, si[width]{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            const double ar = a.re[r * colsA + i];
            const double ai = a.im[r * colsA + i];
            const double* __restrict br = b.re + r * colsB + first;
            const double* __restrict bi = b.im + r * colsB + first;
            for (std::size_t k = 0; k < width; ++k)
            {
                const double pr = ar * br[k] + ai * bi[k];
                const double pi = ar * bi[k] - ai * br[k];
                sr[k] += pr;
                si[k] += pi;
            }
        }
        std::copy (sr, sr + width, c.re + i * colsB + first);
        std::copy (si, si + width, c.im + i * colsB + first);
    }

    // Takes the full width from column 0, so each row of C is finished by one call.
    template <std::size_t colsB>
    SORBANE_ALWAYS_INLINE void adjointRegisterRows (
        ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t colsA) noexcept
    {
        for (std::size_t i = 0; i < colsA; ++i)
            adjointRowInRegisters<colsB, colsB> (a, b, c, rows, colsA, i, 0);
    }

    // The same switch as multiplyInline, on the columns of B, since they are the ones summed side
    // by side. The width of A only sets how many rows C has.
    SORBANE_ALWAYS_INLINE void adjointInline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
        std::size_t colsA, std::size_t colsB) noexcept
    {
        // clang-format off
        switch (colsB)
        {
            case 1: adjointRegisterRows<1> (a, b, c, rows, colsA); break;
            case 2: adjointRegisterRows<2> (a, b, c, rows, colsA); break;
            case 3: adjointRegisterRows<3> (a, b, c, rows, colsA); break;
            case 4: adjointRegisterRows<4> (a, b, c, rows, colsA); break;
            case 5: adjointRegisterRows<5> (a, b, c, rows, colsA); break;
            case 6: adjointRegisterRows<6> (a, b, c, rows, colsA); break;
            case 7: adjointRegisterRows<7> (a, b, c, rows, colsA); break;
            case 8: adjointRegisterRows<8> (a, b, c, rows, colsA); break;
            case 9: adjointRegisterRows<9> (a, b, c, rows, colsA); break;
            case 10: adjointRegisterRows<10> (a, b, c, rows, colsA); break;
            case 11: adjointRegisterRows<11> (a, b, c, rows, colsA); break;
            case 12: adjointRegisterRows<12> (a, b, c, rows, colsA); break;
            default: adjointGeneral (a, b, c, rows, colsA, colsB); break;
        }
        // clang-format on
    }

    // C = A^H A. Entry (k, i) sums the same products as (i, k) with the
    // imaginary parts' terms negated, in the same order, from +0: the sums
    // come out exact negatives of each other, or both +0 (a sum that starts
    // at +0 never reaches -0). So only the upper triangle is summed, each row
    // from the block of four lanes that holds its diagonal, and the lower one
    // is 0 - im, which keeps that +0.
    template <std::size_t cols>
    SORBANE_ALWAYS_INLINE void gramOfWidth (ConstComplexSpan a, ComplexSpan c, std::size_t rows) noexcept
    {
        // Rows 0 to 3 have their diagonal in the first block and so sum all columns. On the
        // diagonal the imaginary terms are ar * ai - ai * ar, which cancel exactly for finite
        // input.
        for (std::size_t i = 0; i < cols && i < 4; ++i)
            adjointRowInRegisters<cols, cols> (a, a, c, rows, cols, i, 0);
        // For 12 columns, row 5 starts at column 4 and sums the 8 columns 4 .. 11. Column 4 lies
        // below the diagonal and is summed only because it shares the block. The constexpr test
        // keeps cols - 4 from wrapping round in the narrower forms.
        if constexpr (cols > 4)
            for (std::size_t i = 4; i < cols && i < 8; ++i)
                adjointRowInRegisters<cols - 4, cols> (a, a, c, rows, cols, i, 4);
        if constexpr (cols > 8)
            for (std::size_t i = 8; i < cols; ++i)
                adjointRowInRegisters<cols - 8, cols> (a, a, c, rows, cols, i, 8);
        // Must run after all the rows above are summed. It reads entries above the diagonal only
        // and overwrites everything below it, including the few that a block summed along the way.
        for (std::size_t i = 1; i < cols; ++i)
            for (std::size_t k = 0; k < i; ++k)
            {
                c.re[i * cols + k] = c.re[k * cols + i];
                c.im[i * cols + k] = 0.0 - c.im[k * cols + i];
            }
    }

    // Picks the triangular form for up to 12 columns. C must not overlap A, which is read again
    // for every row of C.
    SORBANE_ALWAYS_INLINE void gramInline (
        ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept
    {
        // clang-format off
        switch (cols)
        {
            case 1: gramOfWidth<1> (a, c, rows); break;
            case 2: gramOfWidth<2> (a, c, rows); break;
            case 3: gramOfWidth<3> (a, c, rows); break;
            case 4: gramOfWidth<4> (a, c, rows); break;
            case 5: gramOfWidth<5> (a, c, rows); break;
            case 6: gramOfWidth<6> (a, c, rows); break;
            case 7: gramOfWidth<7> (a, c, rows); break;
            case 8: gramOfWidth<8> (a, c, rows); break;
            case 9: gramOfWidth<9> (a, c, rows); break;
            case 10: gramOfWidth<10> (a, c, rows); break;
            case 11: gramOfWidth<11> (a, c, rows); break;
            case 12: gramOfWidth<12> (a, c, rows); break;
            // Beyond 12 columns the whole square is summed with A as both operands. This costs
            // about twice the products but needs no mirroring.
            default: adjointGeneral (a, a, c, rows, cols, cols); break;
        }
        // clang-format on
    }

    using ProductKernel = void (*) (
        ConstComplexSpan, ConstComplexSpan, ComplexSpan, std::size_t, std::size_t, std::size_t) noexcept;

    using ProductAddKernel = void (*) (
        ConstComplexSpan, std::size_t, ConstComplexSpan, ComplexSpan, std::size_t, std::size_t, std::size_t) noexcept;

    using GramKernel = void (*) (ConstComplexSpan, ComplexSpan, std::size_t, std::size_t) noexcept;

    // One table holds the four product kernels of a single target, so the choice between targets
    // is made in one place.
    struct ProductKernels
    {
        // The tables are filled by position. These two have the same type, so exchanging them in
        // an initialiser would compile and then run the wrong product.
        ProductKernel multiply, adjoint;
        ProductAddKernel multiplyAdd;
        GramKernel gram;
    };

    // A real function around the inline body, so that its address can go in the table. The
    // arithmetic belongs in multiplyInline, where the wide wrapper picks up the same change.
    void multiplyBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t inner,
        std::size_t cols) noexcept
    {
        multiplyInline (a, b, c, rows, inner, cols);
    }

    void adjointBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t colsA,
        std::size_t colsB) noexcept
    {
        adjointInline (a, b, c, rows, colsA, colsB);
    }

    void multiplyAddBaseline (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b, ComplexSpan c,
        std::size_t rows, std::size_t inner, std::size_t cols) noexcept
    {
        multiplyAddInline (a, aStride, b, c, rows, inner, cols);
    }

    void gramBaseline (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept
    {
        gramInline (a, c, rows, cols);
    }

    // Used when the wide kernels are not built or not available at run time.
    constexpr ProductKernels baselineKernels{ multiplyBaseline, adjointBaseline, multiplyAddBaseline, gramBaseline };

#if SORBANE_WIDE_VECTORS
    // The same body as multiplyBaseline under SORBANE_WIDE_TARGET. It may be entered only after
    // wideVectorsAvailable() has said yes, which productKernels sees to.
    SORBANE_WIDE_TARGET void multiplyWide (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
        std::size_t inner, std::size_t cols) noexcept
    {
        multiplyInline (a, b, c, rows, inner, cols);
    }

    SORBANE_WIDE_TARGET void adjointWide (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
        std::size_t colsA, std::size_t colsB) noexcept
    {
        adjointInline (a, b, c, rows, colsA, colsB);
    }

    SORBANE_WIDE_TARGET void multiplyAddWide (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b,
        ComplexSpan c, std::size_t rows, std::size_t inner, std::size_t cols) noexcept
    {
        multiplyAddInline (a, aStride, b, c, rows, inner, cols);
    }

    SORBANE_WIDE_TARGET void gramWide (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept
    {
        gramInline (a, c, rows, cols);
    }

    // The single gate to the wide product kernels. It hands out a reference to a static table, so
    // callers need not copy or keep it.
    const ProductKernels& productKernels() noexcept
    {
        static const ProductKernels wide{ multiplyWide, adjointWide, multiplyAddWide, gramWide };
        // Asked at each call, so the table in use follows the answer of wideVectorsAvailable() and
        // is not stored here.
        return wideVectorsAvailable() ? wide : baselineKernels;
    }
#else
    const ProductKernels& productKernels() noexcept
    {
        return baselineKernels;
    }
#endif

    //==============================================================================
    // One Jacobi rotation (c, s and a phase) on a pair of rows or columns x, y of
    // count entries step apart: x = c x - s phase y, y = s x + c phase y. The
    // columns of A take phase e^{-i phi}, its rows e^{i phi}.
    SORBANE_ALWAYS_INLINE void rotatePair (ComplexSpan m, std::size_t x0, std::size_t y0, std::size_t step,
        std::size_t count, double c, double s, Complex phase) noexcept
    {
        // Folding s and c into the phase once leaves two complex products per entry pair. The
        // rotation is unitary only if c * c + s * s = 1 and the phase has modulus 1; the caller
        // provides both.
        const Complex sPhase{ s * phase.re, s * phase.im };
        const Complex cPhase{ c * phase.re, c * phase.im };
        for (std::size_t t = 0; t < count; ++t)
        {
            // Both old entries are read before either is written, as each new one depends on both.
            const Complex x = at (m, x0 + t * step);
            const Complex y = at (m, y0 + t * step);
            const Complex sy = multiply (sPhase, y);
            const Complex cy = multiply (cPhase, y);
            put (m, x0 + t * step, { c * x.re - sy.re, c * x.im - sy.im });
            put (m, y0 + t * step, { s * x.re + cy.re, s * x.im + cy.im });
        }
    }

    // Visits only the pairs above the diagonal; a walk over all pairs would swap each one back. It
    // is a plain transpose, with no conjugation.
    void transposeSquare (ComplexSpan m, std::size_t n) noexcept
    {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j)
            {
                std::swap (m.re[i * n + j], m.re[j * n + i]);
                std::swap (m.im[i * n + j], m.im[j * n + i]);
            }
    }

    //==============================================================================
    // Hessenberg reduction by Householder reflections, for n > 2.
    SORBANE_ALWAYS_INLINE void reduceToHessenberg (ComplexSpan a, std::size_t n) noexcept
    {
        // Sized for the largest order allowed. generalEigenvaluesInline turns larger orders away
        // before calling, and nothing here checks again.
        double vr[generalEigenMaxOrder], vi[generalEigenMaxOrder];
        // Written as i + 2 < n because n - 2 would wrap for small unsigned n. The last two columns
        // have nothing below their subdiagonal.
        for (std::size_t i = 0; i + 2 < n; ++i)
        {
            // The reflected part of column i is rows i + 1 .. n - 1. With n = 4 and i = 0 it has 3
            // entries, of which the first survives and two become zero.
            const std::size_t length = n - 1 - i;
            double sum = 0.0;
            for (std::size_t t = 0; t < length; ++t)
            {
                const std::size_t k = (i + 1 + t) * n + i;
                vr[t] = a.re[k];
                vi[t] = a.im[k];
                sum += vr[t] * vr[t] + vi[t] * vi[t];
            }
            const double sigma = std::sqrt (sum);
            // Nothing to reflect in a column whose part below the diagonal has practically no
            // length; going on would divide by a vanishing norm.
            if (sigma <= 1.0e-300)
                continue;

            const Complex x0{ vr[0], vi[0] };
            const double x0Modulus = modulus (x0);
            // The phase of the leading entry. Zero has none, so 1 stands in for it and the
            // division is avoided.
            const Complex rho = x0Modulus > 0.0 ? Complex{ x0.re / x0Modulus, x0.im / x0Modulus } : Complex{ 1.0, 0.0 };
            // Adding sigma along the entry's own phase makes the two moduli add, so nothing
            // cancels. For a column part (3, 4), sigma is 5, v is (8, 4), and the reflection sends
            // (3, 4) to (-5, 0).
            vr[0] = x0.re + rho.re * sigma;
            vi[0] = x0.im + rho.im * sigma;

            double vSum = 0.0;
            for (std::size_t t = 0; t < length; ++t)
                vSum += vr[t] * vr[t] + vi[t] * vi[t];
            const double vNorm = std::sqrt (vSum);
            if (vNorm <= 1.0e-300)
                continue;
            for (std::size_t t = 0; t < length; ++t)
            {
                vr[t] /= vNorm;
                vi[t] /= vNorm;
            }

            // A := (I - 2 v v^H) A over rows i+1 .. n-1, every column.
            for (std::size_t col = 0; col < n; ++col)
            {
                // w is v^H times one column of A, so the update needs no n x n reflection matrix.
                // It must be summed in full before the column changes, since each entry of the
                // column feeds it.
                Complex w;
                for (std::size_t t = 0; t < length; ++t)
                {
                    const Complex p = multiply ({ vr[t], -vi[t] }, at (a, (i + 1 + t) * n + col));
                    w.re += p.re;
                    w.im += p.im;
                }
                for (std::size_t t = 0; t < length; ++t)
                {
                    const std::size_t k = (i + 1 + t) * n + col;
                    const Complex p = multiply ({ 2.0 * vr[t], 2.0 * vi[t] }, w);
                    a.re[k] -= p.re;
                    a.im[k] -= p.im;
                }
            }
            // A := A (I - 2 v v^H) over columns i+1 .. n-1, every row.
            for (std::size_t row = 0; row < n; ++row)
            {
                // Now w is one row of A times v. Applying the same reflection on this side too
                // makes the step a similarity, which is what keeps the eigenvalues.
                Complex w;
                for (std::size_t t = 0; t < length; ++t)
                {
                    const Complex p = multiply (at (a, row * n + i + 1 + t), { vr[t], vi[t] });
                    w.re += p.re;
                    w.im += p.im;
                }
                for (std::size_t t = 0; t < length; ++t)
                {
                    const std::size_t k = row * n + i + 1 + t;
                    const Complex p = multiply ({ 2.0 * w.re, 2.0 * w.im }, { vr[t], -vi[t] });
                    a.re[k] -= p.re;
                    a.im[k] -= p.im;
                }
            }
            // The reflection leaves rounding residue where zeros belong. It is cleared so that the
            // matrix is exactly Hessenberg, as qrStep assumes when it leaves those entries out.
            for (std::size_t row = i + 2; row < n; ++row)
                put (a, row * n + i, {});
        }
    }

    // The shift of one QR step on the active window ending at row hi.
    SORBANE_ALWAYS_INLINE Complex qrShift (ConstComplexSpan a, std::size_t n, std::size_t hi, int its) noexcept
    {
        // Needs hi >= 1, since it reads the row and column before hi. The caller ensures it by
        // stepping only while lo < hi.
        const Complex d = at (a, hi * n + hi);
        // After 10 and 20 steps without a deflation the shift is moved off the usual choice by the
        // size of the last subdiagonal entry, to break a cycle that the regular shift could stay
        // in.
        if (its == 10 || its == 20)
            return { d.re + modulus (at (a, hi * n + hi - 1)), d.im };

        // Wilkinson: the eigenvalue of the trailing 2 x 2 block nearer to d.
        const Complex av = at (a, (hi - 1) * n + hi - 1);
        const Complex b = at (a, (hi - 1) * n + hi);
        const Complex c = at (a, hi * n + hi - 1);
        // The block's eigenvalues are m plus or minus the root of delta^2 + b c, with m the mean
        // of the diagonal and delta half its difference. For the block 2, 1 / 1, 2 this gives
        // delta = 0, root 1 and the eigenvalues 3 and 1.
        const Complex delta{ (av.re - d.re) / 2.0, (av.im - d.im) / 2.0 };
        const Complex dd = multiply (delta, delta);
        const Complex bc = multiply (b, c);
        const std::complex<double> w = std::sqrt (std::complex<double> (dd.re + bc.re, dd.im + bc.im));
        const Complex m{ (av.re + d.re) / 2.0, (av.im + d.im) / 2.0 };
        const Complex plus{ m.re + w.real(), m.im + w.imag() };
        const Complex minus{ m.re - w.real(), m.im - w.imag() };
        // A strict comparison, so a tie goes to minus. In the block 2, 1 / 1, 2 both lie 1 away
        // from d = 2 and the shift is 1.
        if (modulus ({ plus.re - d.re, plus.im - d.im }) < modulus ({ minus.re - d.re, minus.im - d.im }))
            return plus;
        return minus;
    }

    // The rotation of one QR sweep on two contiguous rows x, y of count
    // entries: x = conj (gamma) x + conj (sigma) y, y = gamma y - sigma x, four
    // entries at a time where they fit; each entry is its own small sum, so
    // the lanes change no bits.
    SORBANE_ALWAYS_INLINE void givensRows (double* __restrict xr, double* __restrict xi, double* __restrict yr,
        double* __restrict yi, std::size_t count, Complex gamma, Complex sigma) noexcept
    {
        // conj (gamma) and conj (sigma) as the complex products take them.
        const double gr = gamma.re, gi = gamma.im, sr = sigma.re, si = sigma.im, ngi = -gi, nsi = -si;
        // Shared by both loops: the scalar one goes on where the lanes stopped, or starts at 0
        // when there are none.
        std::size_t t = 0;
#if SORBANE_HAS_LANES
        // With count = 10 the lanes take entries 0 .. 7 and the scalar loop takes 8 and 9. Testing
        // t + 4 <= count keeps the unsigned arithmetic from wrapping for counts under 4.
        for (; t + 4 <= count; t += 4)
        {
            const Lanes4 tr = lanesAt (xr + t), ti = lanesAt (xi + t), br = lanesAt (yr + t), bi = lanesAt (yi + t);
            // The parentheses match the scalar loop below term for term. Regrouping one of them
            // alone would make an entry's bits depend on whether it fell in a lane.
            const Lanes4 topR = (gr * tr - ngi * ti) + (sr * br - nsi * bi);
            const Lanes4 topI = (gr * ti + ngi * tr) + (sr * bi + nsi * br);
            const Lanes4 bottomR = (gr * br - gi * bi) - (sr * tr - si * ti);
            const Lanes4 bottomI = (gr * bi + gi * br) - (sr * ti + si * tr);
            // Stored only after all four results are formed from the old values. memcpy asks no
            // more of the row pointers than the alignment of a double.
            __builtin_memcpy (xr + t, &topR, sizeof (topR));
            __builtin_memcpy (xi + t, &topI, sizeof (topI));
            __builtin_memcpy (yr + t, &bottomR, sizeof (bottomR));
            __builtin_memcpy (yi + t, &bottomI, sizeof (bottomI));
        }
#endif
        for (; t < count; ++t)
        {
            const double tr = xr[t], ti = xi[t], br = yr[t], bi = yi[t];
            xr[t] = (gr * tr - ngi * ti) + (sr * br - nsi * bi);
            xi[t] = (gr * ti + ngi * tr) + (sr * bi + nsi * br);
            yr[t] = (gr * br - gi * bi) - (sr * tr - si * ti);
            yi[t] = (gr * bi + gi * br) - (sr * ti + si * tr);
        }
    }

    // One explicitly shifted QR step on rows and columns lo .. hi.
    SORBANE_ALWAYS_INLINE void qrStep (
        ComplexSpan a, std::size_t n, std::size_t lo, std::size_t hi, Complex mu) noexcept
    {
        // The rotations are kept because the second half of the step applies them from the right,
        // after the first half has finished with every row.
        double gr[generalEigenMaxOrder]{}, gi[generalEigenMaxOrder]{};
        double sr[generalEigenMaxOrder]{}, si[generalEigenMaxOrder]{};

        // Taking mu off the diagonal and adding it back at the end makes the step a factorisation
        // A - mu = Q R followed by R Q + mu, which has the same eigenvalues as A.
        for (std::size_t k = lo; k <= hi; ++k)
        {
            a.re[k * n + k] -= mu.re;
            a.im[k * n + k] -= mu.im;
        }
        // The first half forms R. Rotation k clears entry (k + 1, k), and since it also changes
        // row k + 1, which the next rotation reads, the order must go upward.
        for (std::size_t k = lo; k < hi; ++k)
        {
            const Complex x = at (a, k * n + k);
            const Complex y = at (a, (k + 1) * n + k);
            const double r = std::sqrt (x.re * x.re + x.im * x.im + y.re * y.re + y.im * y.im);
            // With x and y both zero there is nothing to rotate, and the identity avoids 0 / 0.
            // Otherwise gamma = x / r and sigma = y / r send the pair to (r, 0).
            const Complex gamma = r == 0.0 ? Complex{ 1.0, 0.0 } : Complex{ x.re / r, x.im / r };
            const Complex sigma = r == 0.0 ? Complex{} : Complex{ y.re / r, y.im / r };
            // Both rows start at column k, as the entries to the left are already zero, and stop
            // at hi. For k = 1 and hi = 4 that is 4 entries. Columns beyond hi are left alone:
            // only eigenvalues are wanted, and those of the active block do not depend on them.
            givensRows (a.re + k * n + k, a.im + k * n + k, a.re + (k + 1) * n + k, a.im + (k + 1) * n + k, hi - k + 1,
                gamma, sigma);
            gr[k] = gamma.re;
            gi[k] = gamma.im;
            sr[k] = sigma.re;
            si[k] = sigma.im;
        }
        // The second half multiplies R by the conjugate transposes of the stored rotations, in the
        // same upward order, which brings back the Hessenberg form.
        for (std::size_t k = lo; k < hi; ++k)
        {
            const Complex gamma{ gr[k], gi[k] };
            const Complex sigma{ sr[k], si[k] };
            // R is upper triangular, so below row k + 1 both columns hold zeros and need no work.
            const std::size_t lastRow = std::min (k + 1, hi);
            for (std::size_t row = lo; row <= lastRow; ++row)
            {
                // Both old values are taken before the two writes, as each new entry mixes both.
                const Complex left = at (a, row * n + k);
                const Complex right = at (a, row * n + k + 1);
                const Complex l1 = multiply (gamma, left);
                const Complex l2 = multiply (sigma, right);
                const Complex r1 = multiply (conjugate (sigma), left);
                const Complex r2 = multiply (conjugate (gamma), right);
                put (a, row * n + k, { l1.re + l2.re, l1.im + l2.im });
                put (a, row * n + k + 1, { r2.re - r1.re, r2.im - r1.im });
            }
        }
        for (std::size_t k = lo; k <= hi; ++k)
        {
            a.re[k * n + k] += mu.re;
            a.im[k * n + k] += mu.im;
        }
    }
} // namespace

//==============================================================================
void matrixMultiply (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t inner,
    std::size_t cols) noexcept
{
    // A is rows x inner, B is inner x cols and C is rows x cols, all without gaps between rows. C
    // is overwritten and must not share memory with A or B.
    productKernels().multiply (a, b, c, rows, inner, cols);
}

// Forms C = A^H B, with C of size colsA x colsB. A and B share the row count, and A is passed as
// it is, not conjugated beforehand.
void matrixAdjointMultiply (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t colsA,
    std::size_t colsB) noexcept
{
    productKernels().adjoint (a, b, c, rows, colsA, colsB);
}

// C must hold valid numbers on entry, zeros for a fresh sum. A product over inner = 20 can be
// split at 8: the second call passes A moved on by 8 entries with aStride still 20, B moved on by
// 8 rows, and inner = 12.
void matrixMultiplyAdd (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
    std::size_t inner, std::size_t cols) noexcept
{
    productKernels().multiplyAdd (a, aStride, b, c, rows, inner, cols);
}

// Fills the whole cols x cols square, both triangles, so readers of C need not know that one was
// mirrored.
void matrixGram (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept
{
    productKernels().gram (a, c, rows, cols);
}

// Stays on the baseline kernel whatever wideVectorsAvailable() says, which lets its result be set
// against that of matrixGram.
void matrixGramBaseline (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept
{
    gramBaseline (a, c, rows, cols);
}

void matrixMultiplyBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t inner,
    std::size_t cols) noexcept
{
    multiplyBaseline (a, b, c, rows, inner, cols);
}

void matrixAdjointMultiplyBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
    std::size_t colsA, std::size_t colsB) noexcept
{
    adjointBaseline (a, b, c, rows, colsA, colsB);
}

//==============================================================================
namespace
{
    // Modified Gram-Schmidt of column j against columns 0 .. j-1, passes
    // times, then its norm. Each subtraction of column i is done in the same
    // sweep over the rows as the next projection (or the final norm): row r
    // is updated before it enters that sum, so every number is the one the
    // two-loop form gives, in one pass over the column instead of two.
    SORBANE_ALWAYS_INLINE double orthogonaliseInline (
        ComplexSpan y, std::size_t rows, std::size_t stride, std::size_t j, int passes) noexcept
    {
        // Both pointers stand at row 0 of column j; row r is r * stride further on. The columns
        // before j must already have unit length, since the projections are not divided by their
        // squared norms.
        double* __restrict zr = y.re + j;
        double* __restrict zi = y.im + j;
        const double* ur = nullptr; // the column still to be subtracted, times (qr, qi)
        const double* ui = nullptr;
        double qr = 0.0, qi = 0.0;
        for (int pass = 0; pass < passes; ++pass)
        {
            // For j = 2 and two passes the projections run on columns 0, 1, 0, 1. Each one's
            // subtraction waits for the following sweep, and the fourth is done in the norm loop,
            // so the second pass starts with the last subtraction of the first.
            for (std::size_t i = 0; i < j; ++i)
            {
                const double* __restrict xr = y.re + i;
                const double* __restrict xi = y.im + i;
                double pr = 0.0, pi = 0.0;
                // Null only before the very first projection, when nothing is waiting to be taken
                // off.
                if (ur == nullptr)
                {
                    for (std::size_t r = 0; r < rows; ++r)
                    {
                        const std::size_t k = r * stride;
                        // Sums conj (x) z, the coefficient of column i in the working column.
                        pr += xr[k] * zr[k] + xi[k] * zi[k];
                        pi += xr[k] * zi[k] - xi[k] * zr[k];
                    }
                }
                else
                {
                    for (std::size_t r = 0; r < rows; ++r)
                    {
                        const std::size_t k = r * stride;
                        // Row r must be updated before it enters the sum below. The other way
                        // round the projection would see the column as it was before the pending
                        // subtraction.
                        zr[k] -= qr * ur[k] - qi * ui[k];
                        zi[k] -= qr * ui[k] + qi * ur[k];
                        pr += xr[k] * zr[k] + xi[k] * zi[k];
                        pi += xr[k] * zi[k] - xi[k] * zr[k];
                    }
                }
                // Keeps pointers, not copies. They stay good because only column j is written here
                // and the pending column has a lower index.
                ur = xr;
                ui = xi;
                qr = pr;
                qi = pi;
            }
        }
        // Also takes off the last pending projection. For j = 0 there is none, and the loop just
        // measures the column.
        double sum = 0.0;
        for (std::size_t r = 0; r < rows; ++r)
        {
            const std::size_t k = r * stride;
            if (ur != nullptr)
            {
                zr[k] -= qr * ur[k] - qi * ui[k];
                zi[k] -= qr * ui[k] + qi * ur[k];
            }
            sum += zr[k] * zr[k] + zi[k] * zi[k];
        }
        // The column is left unscaled; dividing by the norm is up to the caller, who may want to
        // replace a column that came out too short.
        return std::sqrt (sum);
    }

    // The first pass of every later column against the finished column j, all
    // of them at once: their projections sum row by row in lanes, then come
    // off in one sweep. Each later column sees the same projections in the
    // same order as when it runs its own first pass, so the numbers do not
    // change; only the strided, one-column-at-a-time sums go.
#if SORBANE_HAS_LANES
    using LaneBits = unsigned long long __attribute__ ((vector_size (32), aligned (8)));

    // Copies the bits unchanged, so that a mask can select whole doubles without any arithmetic on
    // them.
    SORBANE_ALWAYS_INLINE LaneBits bitsOf (Lanes4 v) noexcept
    {
        LaneBits b;
        __builtin_memcpy (&b, &v, sizeof (b));
        return b;
    }

    // The lanes start at `first`, the block of four holding column j + 1; the
    // columns of that block up to j are summed but keep their values.
    template <std::size_t first>
    SORBANE_ALWAYS_INLINE void projectOutOfLaterColumnsFrom (ComplexSpan y, std::size_t rows, std::size_t j) noexcept
    {
        // The width is fixed at 12, and first is 0, 4 or 8, so 3, 2 or 1 blocks of four cover the
        // rest of the row.
        constexpr std::size_t cols = registerColumns;
        constexpr std::size_t blocks = (cols - first) / 4;
        Lanes4 pr[blocks]{}, pi[blocks]{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            // Column j must be normalised by now, as its coefficients are used without a division.
            // Walking row by row sums all later columns side by side, each in the order of the
            // rows.
            const double xr = y.re[r * cols + j], xi = y.im[r * cols + j];
            for (std::size_t b = 0; b < blocks; ++b)
            {
                const Lanes4 zr = lanesAt (y.re + r * cols + first + 4 * b);
                const Lanes4 zi = lanesAt (y.im + r * cols + first + 4 * b);
                pr[b] += xr * zr + xi * zi;
                pi[b] += xr * zi - xi * zr;
            }
        }
        // For j = 5 the block starts at 4 and the mask is off, off, on, on: columns 6 and 7 change
        // while 4 and 5 keep their bits. Columns 8 .. 11 are all later, so only the first block
        // needs the mask.
        LaneBits later;
        for (std::size_t k = 0; k < 4; ++k)
            later[k] = first + k > j ? ~0ull : 0ull;
        for (std::size_t r = 0; r < rows; ++r)
        {
            // Column j can lie in the first block itself. It is read before that block is stored,
            // and the mask then writes it back unchanged.
            const double ur = y.re[r * cols + j], ui = y.im[r * cols + j];
            for (std::size_t b = 0; b < blocks; ++b)
            {
                double* zrAt = y.re + r * cols + first + 4 * b;
                double* ziAt = y.im + r * cols + first + 4 * b;
                const Lanes4 zr = lanesAt (zrAt), zi = lanesAt (ziAt);
                Lanes4 nr = zr - (pr[b] * ur - pi[b] * ui);
                Lanes4 ni = zi - (pr[b] * ui + pi[b] * ur);
                // Selecting by bits and not by a zero coefficient returns finished columns
                // exactly, even where a sum has become infinite or NaN.
                if (b == 0)
                {
                    const LaneBits keptR = (bitsOf (nr) & later) | (bitsOf (zr) & ~later);
                    const LaneBits keptI = (bitsOf (ni) & later) | (bitsOf (zi) & ~later);
                    __builtin_memcpy (&nr, &keptR, sizeof (nr));
                    __builtin_memcpy (&ni, &keptI, sizeof (ni));
                }
                __builtin_memcpy (zrAt, &nr, sizeof (nr));
                __builtin_memcpy (ziAt, &ni, sizeof (ni));
            }
        }
    }

    SORBANE_ALWAYS_INLINE void projectOutOfLaterColumns (ComplexSpan y, std::size_t rows, std::size_t j) noexcept
    {
        // Tests j + 1, the first column to change: j = 3 starts at block 4 and so skips the
        // finished block altogether. The caller does not come here for the last column.
        if (j + 1 < 4)
            projectOutOfLaterColumnsFrom<0> (y, rows, j);
        else if (j + 1 < 8)
            projectOutOfLaterColumnsFrom<4> (y, rows, j);
        else
            projectOutOfLaterColumnsFrom<8> (y, rows, j);
    }
#else
    // The form without lanes, giving the same projections in the same order over the rows.
    SORBANE_ALWAYS_INLINE void projectOutOfLaterColumns (ComplexSpan y, std::size_t rows, std::size_t j) noexcept
    {
        constexpr std::size_t cols = registerColumns;
        // Sums are formed for all 12 columns to keep the loop length fixed; only those after j are
        // used below.
        double pr[cols]{}, pi[cols]{};
        for (std::size_t r = 0; r < rows; ++r)
        {
            const double xr = y.re[r * cols + j], xi = y.im[r * cols + j];
            const double* __restrict zr = y.re + r * cols;
            const double* __restrict zi = y.im + r * cols;
            for (std::size_t k = 0; k < cols; ++k)
            {
                pr[k] += xr * zr[k] + xi * zi[k];
                pi[k] += xr * zi[k] - xi * zr[k];
            }
        }
        for (std::size_t r = 0; r < rows; ++r)
        {
            const double ur = y.re[r * cols + j], ui = y.im[r * cols + j];
            double* __restrict zr = y.re + r * cols;
            double* __restrict zi = y.im + r * cols;
            for (std::size_t k = j + 1; k < cols; ++k)
            {
                zr[k] -= pr[k] * ur - pi[k] * ui;
                zi[k] -= pr[k] * ui + pi[k] * ur;
            }
        }
    }
#endif

    // Finished columns copied out contiguously (the estimator's bases have
    // under 96 rows at every rate), for the second passes, which must run one
    // projection after another: there the subtractions and the products go
    // in lanes and only the sums stay in order, one add per row.
    constexpr std::size_t packedRowLimit = 96;

    // Stored column by column, unlike the row-major matrices, so a column is contiguous. It is 28
    // arrays of 96 doubles, 21504 bytes, and lives on the stack. Nothing initialises it: only
    // finished columns, and their first rows entries, may be read.
    struct PackedColumns
    {
        double re[registerColumns][packedRowLimit], im[registerColumns][packedRowLimit];
        double zr[packedRowLimit], zi[packedRowLimit]; // the column being worked on
        // The products of one projection, row by row, waiting to be added up in order.
        double termRe[packedRowLimit], termIm[packedRowLimit];
    };

    // orthogonaliseInline on the packed copy: the same numbers.
    SORBANE_ALWAYS_INLINE double orthogonalisePacked (
        PackedColumns& p, std::size_t rows, std::size_t j, int passes) noexcept
    {
        // Works on the column in p.zr and p.zi, which the caller must load first, against columns
        // 0 .. j - 1 of the copy. The result stays there, unscaled, and the matrix itself is not
        // touched.
        double* __restrict zr = p.zr;
        double* __restrict zi = p.zi;
        double* __restrict tr = p.termRe;
        double* __restrict ti = p.termIm;
        const double* ur = nullptr;
        const double* ui = nullptr;
        double qr = 0.0, qi = 0.0;
        for (int pass = 0; pass < passes; ++pass)
        {
            for (std::size_t i = 0; i < j; ++i)
            {
                const double* __restrict xr = p.re[i];
                const double* __restrict xi = p.im[i];
                // As in orthogonaliseInline, the previous subtraction is merged with the next set
                // of products, and the first projection has none to merge.
                if (ur == nullptr)
                {
                    for (std::size_t r = 0; r < rows; ++r)
                    {
                        tr[r] = xr[r] * zr[r] + xi[r] * zi[r];
                        ti[r] = xr[r] * zi[r] - xi[r] * zr[r];
                    }
                }
                else
                {
                    const double* __restrict vr = ur;
                    const double* __restrict vi = ui;
                    for (std::size_t r = 0; r < rows; ++r)
                    {
                        zr[r] -= qr * vr[r] - qi * vi[r];
                        zi[r] -= qr * vi[r] + qi * vr[r];
                        tr[r] = xr[r] * zr[r] + xi[r] * zi[r];
                        ti[r] = xr[r] * zi[r] - xi[r] * zr[r];
                    }
                }
                // Kept apart from the loop above on purpose: adding in lanes would change the
                // order of the additions and so the rounding.
                double pr = 0.0, pi = 0.0;
                for (std::size_t r = 0; r < rows; ++r)
                {
                    pr += tr[r];
                    pi += ti[r];
                }
                ur = xr;
                ui = xi;
                qr = pr;
                qi = pi;
            }
        }
        // Takes off the final projection, which no later sweep has done. With j = 0 there is none.
        if (ur != nullptr)
        {
            const double* __restrict vr = ur;
            const double* __restrict vi = ui;
            for (std::size_t r = 0; r < rows; ++r)
            {
                zr[r] -= qr * vr[r] - qi * vi[r];
                zi[r] -= qr * vi[r] + qi * vr[r];
            }
        }
        for (std::size_t r = 0; r < rows; ++r)
            tr[r] = zr[r] * zr[r] + zi[r] * zi[r];
        double sum = 0.0;
        for (std::size_t r = 0; r < rows; ++r)
            sum += tr[r];
        return std::sqrt (sum);
    }

    // The estimator's case: 12 columns of at most packedRowLimit rows. Each
    // column's first pass has been run ahead by the columns before it.
    SORBANE_ALWAYS_INLINE void orthonormaliseTwelve (ComplexSpan y, std::size_t rows, double tolerance) noexcept
    {
        constexpr std::size_t cols = registerColumns;
        PackedColumns p;
        // On entry to step j, columns 0 .. j - 1 are finished in both y and p, and column j of y
        // has already lost its projections on each of them, taken off in turn by the earlier
        // steps.
        for (std::size_t j = 0; j < cols; ++j)
        {
            double firstPassSquares = 0.0;
            for (std::size_t r = 0; r < rows; ++r)
            {
                p.zr[r] = y.re[r * cols + j];
                p.zi[r] = y.im[r * cols + j];
                firstPassSquares += p.zr[r] * p.zr[r] + p.zi[r] * p.zi[r];
            }
            // A second pass against orthonormal columns cannot raise the norm
            // by more than a few rounding steps per projection (well under
            // 1e-12 of it here), so a column already below the tolerance with
            // that margin is replaced anyway: its second pass is skipped, as
            // the replacement overwrites what it would compute.
            const bool replaced = std::sqrt (firstPassSquares) <= tolerance * (1.0 - 1.0e-9);
            // Setting the norm to 0 leads straight into the replacement below. Otherwise a single
            // pass is enough to make two in all, as the first was run ahead.
            double norm = replaced ? 0.0 : orthogonalisePacked (p, rows, j, 1);
            // Written as a negated comparison so that a NaN norm is replaced as well.
            if (! (norm > tolerance))
            {
                norm = 0.0;
                // Tries unit vectors from row j on, wrapping round, at most rows of them. The
                // squared lengths left after projecting all of them out of j orthonormal columns
                // sum to rows - j, so with j < rows <= 96 some vector keeps at least sqrt (1 /
                // 96), about 0.102, and passes the 0.1 test.
                for (std::size_t t = j; t - j < rows && norm < 0.1; ++t)
                {
                    for (std::size_t r = 0; r < rows; ++r)
                    {
                        p.zr[r] = r == t % rows ? 1.0 : 0.0;
                        p.zi[r] = 0.0;
                    }
                    // Two passes here, because a fresh unit vector has had no first pass run ahead
                    // for it.
                    norm = orthogonalisePacked (p, rows, j, 2);
                }
            }
            for (std::size_t r = 0; r < rows; ++r)
            {
                // A norm of zero leaves the column as it is and avoids the division.
                const double zr = norm > 0.0 ? p.zr[r] / norm : p.zr[r];
                const double zi = norm > 0.0 ? p.zi[r] / norm : p.zi[r];
                // The finished column goes to both places: y is the result and feeds
                // projectOutOfLaterColumns, p serves the second passes of the columns to come.
                p.re[j][r] = y.re[r * cols + j] = zr;
                p.im[j][r] = y.im[r * cols + j] = zi;
            }
            // Must wait until column j is final, since its projections are taken with the
            // normalised values. The last column has none after it.
            if (j + 1 < cols)
                projectOutOfLaterColumns (y, rows, j);
        }
    }

    SORBANE_ALWAYS_INLINE void orthonormaliseInline (
        ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept
    {
        // Both conditions are needed: the kernels behind this have 12 columns built in, and
        // PackedColumns has room for 96 rows only.
        if (cols == registerColumns && rows <= packedRowLimit)
        {
            orthonormaliseTwelve (y, rows, tolerance);
            return;
        }
        // The general form keeps no work ahead. Each column gets both passes when its turn comes,
        // against columns that are already finished.
        for (std::size_t j = 0; j < cols; ++j)
        {
            double norm = orthogonaliseInline (y, rows, cols, j, 2);
            if (! (norm > tolerance))
            {
                norm = 0.0;
                // The same search for a replacement as in orthonormaliseTwelve, but building the
                // unit vector in y itself, where orthogonaliseInline works.
                for (std::size_t t = j; t - j < rows && norm < 0.1; ++t)
                {
                    for (std::size_t r = 0; r < rows; ++r)
                        put (y, r * cols + j, { r == t % rows ? 1.0 : 0.0, 0.0 });
                    norm = orthogonaliseInline (y, rows, cols, j, 2);
                }
            }
            if (norm > 0.0)
            {
                for (std::size_t r = 0; r < rows; ++r)
                {
                    y.re[r * cols + j] /= norm;
                    y.im[r * cols + j] /= norm;
                }
            }
        }
    }

    // One Jacobi rotation on two contiguous rows x, y of count entries:
    // x = c x - s phase y, y = s x + c phase y.
    SORBANE_ALWAYS_INLINE void rotateRows (double* __restrict xr, double* __restrict xi, double* __restrict yr,
        double* __restrict yi, std::size_t count, double c, double s, Complex phase) noexcept
    {
        // The arithmetic of rotatePair for rows, where a step of 1 lets neighbouring entries go
        // together. x and y must be different rows, as __restrict promises.
        const Complex sPhase{ s * phase.re, s * phase.im };
        const Complex cPhase{ c * phase.re, c * phase.im };
        for (std::size_t t = 0; t < count; ++t)
        {
            const double ar = xr[t], ai = xi[t], br = yr[t], bi = yi[t];
            const double syr = sPhase.re * br - sPhase.im * bi, syi = sPhase.re * bi + sPhase.im * br;
            const double cyr = cPhase.re * br - cPhase.im * bi, cyi = cPhase.re * bi + cPhase.im * br;
            xr[t] = c * ar - syr;
            xi[t] = c * ai - syi;
            yr[t] = s * ar + cyr;
            yi[t] = s * ai + cyi;
        }
    }

    // fixedOrder: n known at compile time (the estimator's 12), so that the
    // rotations of rows run in lanes without a remainder; 0 for any n.
    template <std::size_t fixedOrder>
    SORBANE_ALWAYS_INLINE void hermitianEigenOfOrder (
        ComplexSpan a, std::size_t anyOrder, double* values, ComplexSpan vectors) noexcept
    {
        // With a fixed order the argument is ignored, so the caller must pass a matching matrix. A
        // is expected to be Hermitian: only its upper triangle is tested for convergence and used
        // to choose the rotations.
        const std::size_t n = fixedOrder != 0 ? fixedOrder : anyOrder;
        // Starts from the identity. The flat index of a diagonal entry is a multiple of n + 1: for
        // n = 3 these are 0, 4 and 8.
        for (std::size_t i = 0; i < n * n; ++i)
            put (vectors, i, { i % (n + 1) == 0 ? 1.0 : 0.0, 0.0 });

        // Ends normally through the test below. After 50 sweeps it stops regardless, and the
        // values then stand as they are, with no sign to the caller.
        for (int sweep = 0; sweep < 50; ++sweep)
        {
            double off = 0.0, diagonal = 0.0;
            for (std::size_t i = 0; i < n; ++i)
            {
                const Complex d = at (a, i * n + i);
                diagonal += d.re * d.re + d.im * d.im;
                for (std::size_t j = i + 1; j < n; ++j)
                {
                    const Complex e = at (a, i * n + j);
                    off += e.re * e.re + e.im * e.im;
                }
            }
            // These are sums of squares, so 1e-30 means off-diagonal entries near 1e-15 of the
            // diagonal in size. The second bound ends the loop for a matrix that is zero
            // throughout.
            if (off <= 1.0e-30 * diagonal || off <= 1.0e-300)
                break;

            for (std::size_t p = 0; p + 1 < n; ++p)
            {
                for (std::size_t q = p + 1; q < n; ++q)
                {
                    const Complex apq = at (a, p * n + q);
                    const double g = modulus (apq);
                    // An entry that is already zero needs no rotation, and its phase and theta
                    // would divide by zero.
                    if (g <= 1.0e-300)
                        continue;
                    // Writes the entry as g times a unit phase. Taking the phase out leaves a real
                    // 2 x 2 problem with g off the diagonal.
                    const Complex phase{ apq.re / g, apq.im / g };
                    const double theta = (a.re[q * n + q] - a.re[p * n + p]) / (2.0 * g);
                    // The smaller root of t^2 + 2 theta t - 1 = 0, so the angle is at most 45
                    // degrees. For the block 2, 1 / 1, 2 theta is 0 and t is 1, and the diagonal
                    // becomes 2 - 1 = 1 and 2 + 1 = 3.
                    const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs (theta) + std::sqrt (theta * theta + 1.0));
                    const double c = 1.0 / std::sqrt (t * t + 1.0);
                    const double s = t * c;
                    const Complex conjugatePhase = conjugate (phase);
                    // Columns p and q of A, then its rows; every entry is
                    // its own small sum, so the wide rows change no bits.
                    rotatePair (a, p, q, n, n, c, s, conjugatePhase);
                    // Works on the matrix the column rotation has just changed. Only both
                    // together, with conjugate phases, keep A Hermitian and its eigenvalues the
                    // same.
                    rotateRows (a.re + p * n, a.im + p * n, a.re + q * n, a.im + q * n, n, c, s, phase);
                    // The eigenvectors are kept transposed meanwhile, so
                    // their columns are contiguous rows here.
                    rotateRows (vectors.re + p * n, vectors.im + p * n, vectors.re + q * n, vectors.im + q * n, n, c, s,
                        conjugatePhase);
                }
            }
        }

        // Until here row k held eigenvector k. A plain transpose is right, because the rows were
        // rotated with the phase that belongs to columns.
        transposeSquare (vectors, n);
        for (std::size_t i = 0; i < n; ++i)
            values[i] = a.re[i * n + i];

        // Selection sort, descending; the first of equal values stays first.
        for (std::size_t i = 0; i + 1 < n; ++i)
        {
            std::size_t pick = i;
            for (std::size_t k = i + 1; k < n; ++k)
                if (values[k] > values[pick])
                    pick = k;
            if (pick == i)
                continue;
            // The columns must move with their values, so that column i still belongs to
            // values[i].
            std::swap (values[i], values[pick]);
            for (std::size_t r = 0; r < n; ++r)
            {
                std::swap (vectors.re[r * n + i], vectors.re[r * n + pick]);
                std::swap (vectors.im[r * n + i], vectors.im[r * n + pick]);
            }
        }
    }

    SORBANE_ALWAYS_INLINE void hermitianEigenInline (
        ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept
    {
        // Sends order 12 to the form with a compile-time length; both run the same steps.
        if (n == registerColumns)
            hermitianEigenOfOrder<registerColumns> (a, n, values, vectors);
        else
            hermitianEigenOfOrder<0> (a, n, values, vectors);
    }

    // The counterpart of ProductKernels for the two routines that work on a basis. The two members
    // differ in type, so they cannot be exchanged unnoticed.
    struct SubspaceKernels
    {
        void (*orthonormalise) (ComplexSpan, std::size_t, std::size_t, double) noexcept;
        void (*hermitianEigen) (ComplexSpan, std::size_t, double*, ComplexSpan) noexcept;
    };

    // Gives the inline body an address for the baseline table and is also what
    // orthonormaliseColumnsBaseline calls.
    void orthonormaliseNarrow (ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept
    {
        orthonormaliseInline (y, rows, cols, tolerance);
    }

    void hermitianEigenNarrow (ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept
    {
        hermitianEigenInline (a, n, values, vectors);
    }

    constexpr SubspaceKernels baselineSubspaceKernels{ orthonormaliseNarrow, hermitianEigenNarrow };

#if SORBANE_WIDE_VECTORS
    // Enter only through subspaceKernels, which checks wideVectorsAvailable() first.
    SORBANE_WIDE_TARGET void orthonormaliseWide (
        ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept
    {
        orthonormaliseInline (y, rows, cols, tolerance);
    }

    SORBANE_WIDE_TARGET void hermitianEigenWide (
        ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept
    {
        hermitianEigenInline (a, n, values, vectors);
    }

    // The same choice as productKernels, made at each call.
    const SubspaceKernels& subspaceKernels() noexcept
    {
        static const SubspaceKernels wide{ orthonormaliseWide, hermitianEigenWide };
        return wideVectorsAvailable() ? wide : baselineSubspaceKernels;
    }
#else
    const SubspaceKernels& subspaceKernels() noexcept
    {
        return baselineSubspaceKernels;
    }
#endif
} // namespace

// Handles one column with two passes and returns its length without dividing by it. Columns 0 .. j
// - 1 must already be orthonormal, and a tiny result means that column j depends on them. The
// baseline form runs here, with no dispatch.
double orthogonaliseColumn (ComplexSpan y, std::size_t rows, std::size_t stride, std::size_t j) noexcept
{
    return orthogonaliseInline (y, rows, stride, j, 2);
}

// Works in place on cols packed columns. A column whose remaining length does not exceed the
// tolerance is replaced by a unit vector made orthogonal to the columns before it, so the result
// can span directions that the input did not.
void orthonormaliseColumns (ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept
{
    subspaceKernels().orthonormalise (y, rows, cols, tolerance);
}

void orthonormaliseColumnsBaseline (ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept
{
    orthonormaliseNarrow (y, rows, cols, tolerance);
}

//==============================================================================
void hermitianEigen (ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept
{
    // A is used as working space and does not survive. The values come out in descending order,
    // with the eigenvector of values[k] in column k of vectors, which needs n * n entries of its
    // own.
    subspaceKernels().hermitianEigen (a, n, values, vectors);
}

void hermitianEigenBaseline (ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept
{
    hermitianEigenNarrow (a, n, values, vectors);
}

//==============================================================================
namespace
{
    // Finds the eigenvalues from the bottom right corner upwards: each time a trailing 1 x 1 block
    // splits off, its entry is an eigenvalue and the active window shrinks by one. The values come
    // in that order, not sorted, and A is overwritten.
    SORBANE_ALWAYS_INLINE void generalEigenvaluesInline (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept
    {
        if (n == 0)
            return;
        // Larger orders would overrun the stack arrays of the reduction and the QR step. They get
        // the diagonal of A instead, which equals the eigenvalues only in special cases such as a
        // triangular matrix.
        if (n > generalEigenMaxOrder)
        {
            for (std::size_t k = 0; k < n; ++k)
                put (values, k, at (a, k * n + k));
            return;
        }

        // Orders 1 and 2 have no entries below the subdiagonal, so they are in Hessenberg form
        // already.
        if (n > 2)
            reduceToHessenberg (a, n);

        constexpr double epsilon = 0x1p-52;
        // Order 0 has returned by now, so this cannot wrap.
        std::size_t hi = n - 1;
        // total counts the steps for the whole matrix and bounds the work; its counts those since
        // the last deflation and steers qrShift.
        std::size_t total = 0;
        int its = 0;
        for (;;)
        {
            // The last eigenvalue needs no step. Leaving here also keeps hi from being lowered
            // past 0.
            if (hi == 0)
            {
                put (values, 0, at (a, 0));
                return;
            }

            // Searches upwards from hi for the first negligible subdiagonal entry; if there is
            // none, the window reaches row 0. With hi = 4 and entry (3, 2) negligible, lo becomes
            // 3 and the step works on rows 3 and 4.
            std::size_t lo = 0;
            for (std::size_t k = hi; k >= 1; --k)
            {
                // Negligible is measured against the two neighbouring diagonal entries. The floor
                // keeps the scale positive when both are zero.
                const double scale =
                    std::max (1.0e-300, modulus (at (a, k * n + k)) + modulus (at (a, (k - 1) * n + k - 1)));
                if (modulus (at (a, k * n + k - 1)) <= scale * epsilon)
                {
                    // Setting the entry to exact zero splits the matrix there, so later steps can
                    // treat the window on its own.
                    put (a, k * n + k - 1, {});
                    lo = k;
                    break;
                }
            }

            if (lo == hi)
            {
                // Row hi is a block of its own, so its diagonal entry is final. The step counter
                // starts again for the next eigenvalue.
                put (values, hi, at (a, hi * n + hi));
                --hi;
                its = 0;
                continue;
            }

            // At n = 12 this allows 720 steps. After that, the remaining values 0 .. hi are taken
            // from the diagonal as it stands; those above hi were stored when they split off.
            if (++total > 60 * n)
            {
                for (std::size_t k = 0; k <= hi; ++k)
                    put (values, k, at (a, k * n + k));
                return;
            }

            // Here lo < hi, so row hi - 1 exists. The counter is raised afterwards, so the special
            // shift at 10 comes on the eleventh step since the last deflation.
            const Complex mu = qrShift (a, n, hi, its);
            ++its;
            qrStep (a, n, lo, hi, mu);
        }
    }

    void generalEigenvaluesNarrow (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept
    {
        generalEigenvaluesInline (a, n, values);
    }

#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void generalEigenvaluesWide (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept
    {
        generalEigenvaluesInline (a, n, values);
    }
#endif
} // namespace

// A is overwritten and values needs room for n entries. With only one kernel to choose, the test
// stands here and no table is used.
void generalEigenvalues (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept
{
#if SORBANE_WIDE_VECTORS
    if (wideVectorsAvailable())
    {
        generalEigenvaluesWide (a, n, values);
        return;
    }
#endif
    generalEigenvaluesNarrow (a, n, values);
}

void generalEigenvaluesBaseline (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept
{
    generalEigenvaluesNarrow (a, n, values);
}

//==============================================================================
bool solveLinear (ComplexSpan a, ComplexSpan b, std::size_t n, std::size_t m) noexcept
{
    // Gaussian elimination with row exchanges, on A of size n x n and B of size n x m, both
    // changed in place. On success B holds the solution. When a pivot is refused, A and B are left
    // partly eliminated, so a caller who needs them must keep copies.
    for (std::size_t i = 0; i < n; ++i)
    {
        // Looks for the largest entry in column i from the diagonal down. Dividing by it keeps the
        // factors at about 1 or below, so the rows do not grow needlessly.
        std::size_t pivot = i;
        double largest = modulus (at (a, i * n + i));
        for (std::size_t j = i + 1; j < n; ++j)
        {
            const double size = modulus (at (a, j * n + i));
            if (size > largest)
            {
                largest = size;
                pivot = j;
            }
        }
        // Also refuses a NaN pivot, which no comparison picks.
        if (! (largest > 1.0e-300))
            return false;

        // B is exchanged along with A, so each row stays the same equation and the unknowns keep
        // their order.
        if (pivot != i)
        {
            std::swap_ranges (a.re + i * n, a.re + (i + 1) * n, a.re + pivot * n);
            std::swap_ranges (a.im + i * n, a.im + (i + 1) * n, a.im + pivot * n);
            std::swap_ranges (b.re + i * m, b.re + (i + 1) * m, b.re + pivot * m);
            std::swap_ranges (b.im + i * m, b.im + (i + 1) * m, b.im + pivot * m);
        }

        const Complex diagonal = at (a, i * n + i);
        for (std::size_t j = i + 1; j < n; ++j)
        {
            // For A = 2, 1 / 4, 4 and b = 3, 8 the rows are exchanged, f is 2 / 4 = 0.5, and the
            // second row becomes 0, -1 with right side 3 - 4 = -1.
            const Complex f = divide (at (a, j * n + i), diagonal);
            if (f.re == 0.0 && f.im == 0.0)
                continue;
            // Starts at column i, as everything left of it has been eliminated. Row i is only read
            // here, and row j must take the same factor in B below.
            for (std::size_t k = i; k < n; ++k)
            {
                const Complex p = multiply (f, at (a, i * n + k));
                a.re[j * n + k] -= p.re;
                a.im[j * n + k] -= p.im;
            }
            for (std::size_t k = 0; k < m; ++k)
            {
                const Complex p = multiply (f, at (b, i * m + k));
                b.re[j * m + k] -= p.re;
                b.im[j * m + k] -= p.im;
            }
        }
    }

    for (std::size_t col = 0; col < m; ++col)
    {
        // Runs from the last row to the first, with the decrement inside the test because an
        // unsigned i cannot go below 0. In the example above x1 = -1 / -1 = 1 comes first, then x0
        // = (8 - 4) / 4 = 1.
        for (std::size_t i = n; i-- > 0;)
        {
            Complex sum;
            for (std::size_t k = i + 1; k < n; ++k)
            {
                // The rows of B below i already hold solved unknowns, which is why the order of
                // the rows cannot be changed.
                const Complex p = multiply (at (a, i * n + k), at (b, k * m + col));
                sum.re += p.re;
                sum.im += p.im;
            }
            const Complex value = at (b, i * m + col);
            // Each diagonal entry was accepted as a pivot above, so its modulus is over 1e-300 and
            // the division has a divisor that is not zero.
            put (b, i * m + col, divide ({ value.re - sum.re, value.im - sum.im }, at (a, i * n + i)));
        }
    }
    return true;
}

} // namespace velmora::sorbane
