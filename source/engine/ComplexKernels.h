#pragma once

// Small dense kernels on complex matrices in double precision, for the tone
// estimator's subspace iteration, Rayleigh-Ritz step, rotational-invariance
// solve and amplitude fits.
//
// Matrices are row-major, element (i, j) of an r x c matrix at i * c + j, and
// held in split form: one array of real parts and one of imaginary parts, so
// the inner loops run several elements per instruction with no complex-number
// library calls. The kernels take no stride (a matrix kept in wider storage
// must be packed first), work in the caller's storage and allocate nothing.
// Outputs must not overlap inputs unless a kernel says it works in place.
//
// The eigen decompositions are the textbook ones: cyclic Jacobi with complex
// rotations for Hermitian matrices (Golub and Van Loan, 8.5), Householder
// reduction to Hessenberg form followed by single-shift QR with Wilkinson
// shifts for general matrices (Golub and Van Loan, 7.4-7.5).

#include <cstddef>
#include <vector>

namespace velmora::sorbane
{

/** A complex matrix or vector the kernel writes: element k is (re[k], im[k]). */
struct ComplexSpan
{
    double* re;
    double* im;

    ComplexSpan offset (std::size_t k) const noexcept { return { re + k, im + k }; }
};

/** A complex matrix or vector the kernel only reads. */
struct ConstComplexSpan
{
    const double* re;
    const double* im;

    ConstComplexSpan (const double* realParts, const double* imaginaryParts) noexcept
        : re (realParts)
        , im (imaginaryParts)
    {
    }
    ConstComplexSpan (ComplexSpan s) noexcept
        : re (s.re)
        , im (s.im)
    {
    }

    ConstComplexSpan offset (std::size_t k) const noexcept { return { re + k, im + k }; }
};

/** Owned split storage for count complex values. */
struct ComplexArray
{
    std::vector<double> re, im;

    /** count zeros. Allocates. */
    void assign (std::size_t count)
    {
        re.assign (count, 0.0);
        im.assign (count, 0.0);
    }

    std::size_t size() const noexcept { return re.size(); }
    bool empty() const noexcept { return re.empty(); }

    ComplexSpan span() noexcept { return { re.data(), im.data() }; }
    ConstComplexSpan span() const noexcept { return { re.data(), im.data() }; }

    void swap (ComplexArray& other) noexcept
    {
        re.swap (other.re);
        im.swap (other.im);
    }
};

/** C (rows x cols) = A (rows x inner) . B (inner x cols). Each element of C
    sums its products in order of the inner index. */
void matrixMultiply (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t inner,
    std::size_t cols) noexcept;

/** C (rows x cols) += A (rows x inner, its rows aStride apart) . B (inner x
    cols): each element goes on summing in order of the inner index from the
    value it holds, so a product split at an inner index and finished by a
    second call gives the bits of matrixMultiply. */
void matrixMultiplyAdd (ConstComplexSpan a, std::size_t aStride, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
    std::size_t inner, std::size_t cols) noexcept;

/** C (colsA x colsB) = A^H . B, A being rows x colsA and B rows x colsB; the
    products are summed in row order, so rows = 0 gives a zero C. */
void matrixAdjointMultiply (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t colsA,
    std::size_t colsB) noexcept;

/** C (cols x cols) = A^H . A, A being rows x cols: the bits of
    matrixAdjointMultiply (A, A), summing only one triangle. */
void matrixGram (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept;

/** Makes column j of Y (rows x stride) orthogonal to columns 0 .. j-1, taken
    to be orthonormal: modified Gram-Schmidt, run twice. Returns the column's
    norm afterwards. */
double orthogonaliseColumn (ComplexSpan y, std::size_t rows, std::size_t stride, std::size_t j) noexcept;

/** Orthonormalises the columns of Y (rows x cols) in place, in order. A column
    whose norm after orthogonalisation is not above tolerance is replaced by
    unit vectors, starting with the one in row j, until one keeps a norm of at
    least 0.1 or every row has been tried. */
void orthonormaliseColumns (ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept;

/** Eigen decomposition of the Hermitian A (n x n, destroyed): values in
    descending order, vectors (n x n) holding the matching eigenvectors as
    columns. At most 50 Jacobi sweeps; the diagonal reached then stands. */
void hermitianEigen (ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept;

/** Largest order generalEigenvalues accepts (its working arrays are fixed). */
inline constexpr std::size_t generalEigenMaxOrder = 64;

/** All eigenvalues of A (n x n, destroyed), unsorted: values[k] is the one
    that settled at diagonal position k. After 60 n QR steps in all the
    diagonal reached stands in for those not found. Above generalEigenMaxOrder
    the values are A's diagonal and A is left as it is. */
void generalEigenvalues (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept;

/** Solves A X = B by Gaussian elimination with partial pivoting: A (n x n) is
    destroyed, B (n x m) holds the right-hand sides in and X out. Returns false,
    with B partly transformed, when a pivot's modulus is at most 1e-300 or not
    a number. */
bool solveLinear (ComplexSpan a, ComplexSpan b, std::size_t n, std::size_t m) noexcept;

/** matrixMultiply, matrixAdjointMultiply, matrixGram, orthonormaliseColumns,
    hermitianEigen and generalEigenvalues on the baseline instruction set, to
    check and time the wide forms against. */
void matrixMultiplyBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows, std::size_t inner,
    std::size_t cols) noexcept;
void matrixAdjointMultiplyBaseline (ConstComplexSpan a, ConstComplexSpan b, ComplexSpan c, std::size_t rows,
    std::size_t colsA, std::size_t colsB) noexcept;
void matrixGramBaseline (ConstComplexSpan a, ComplexSpan c, std::size_t rows, std::size_t cols) noexcept;
void orthonormaliseColumnsBaseline (ComplexSpan y, std::size_t rows, std::size_t cols, double tolerance) noexcept;
void hermitianEigenBaseline (ComplexSpan a, std::size_t n, double* values, ComplexSpan vectors) noexcept;
void generalEigenvaluesBaseline (ComplexSpan a, std::size_t n, ComplexSpan values) noexcept;

} // namespace velmora::sorbane
