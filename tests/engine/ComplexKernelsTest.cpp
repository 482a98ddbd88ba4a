#include "engine/ComplexKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
using cd = std::complex<double>;

// A dense complex matrix for the tests: std::complex on the test side, split
// storage on the kernel side.
struct Matrix
{
    std::size_t rows = 0, cols = 0;
    // Row-major: entry (i, j) sits at i * cols + j in both the real and the imaginary array, so
    // moving a span by cols steps down one row.
    ComplexArray data;

    Matrix (std::size_t r, std::size_t c)
        : rows (r)
        , cols (c)
    {
        // Tests rely on a fresh matrix being all zero, for example as the start value of an
        // accumulating product.
        data.assign (r * c);
    }

    cd operator() (std::size_t i, std::size_t j) const { return { data.re[i * cols + j], data.im[i * cols + j] }; }

    void set (std::size_t i, std::size_t j, cd v)
    {
        data.re[i * cols + j] = v.real();
        data.im[i * cols + j] = v.imag();
    }

    ComplexSpan span() { return data.span(); }
    ConstComplexSpan span() const { return data.span(); }
};

// Standard normal real and imaginary parts. Braces evaluate left to right, so the real part is
// always drawn first and a seed gives the same matrix on each run. The order of calls on one
// generator matters too: an extra draw changes every later matrix of that test.
Matrix randomMatrix (std::size_t rows, std::size_t cols, std::mt19937& random)
{
    std::normal_distribution<double> normal;
    Matrix m (rows, cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j)
            m.set (i, j, { normal (random), normal (random) });
    return m;
}

// The Hermitian part (X + X^H) / 2. Entries (i, j) and (j, i) come from the same two numbers, so
// they are conjugates without any rounding difference, and on the diagonal the imaginary parts
// cancel exactly.
Matrix randomHermitian (std::size_t n, std::mt19937& random)
{
    const Matrix x = randomMatrix (n, n, random);
    Matrix h (n, n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            h.set (i, j, (x (i, j) + std::conj (x (j, i))) / 2.0);
    return h;
}

// The column count follows from the number of values, which must be a multiple of n: 9 values with
// n = 3 give 3 x 3, and 2 values with n = 2 give a 2 x 1 right-hand side. With 3 columns, value k
// = 5 lands in row 5 / 3 = 1, column 5 % 3 = 2.
Matrix fromRows (std::size_t n, std::initializer_list<cd> values)
{
    Matrix m (n, values.size() / n);
    std::size_t k = 0;
    for (const cd v : values)
    {
        m.set (k / m.cols, k % m.cols, v);
        ++k;
    }
    return m;
}

// Plain products in the kernels' order of summation.
Matrix referenceProduct (const Matrix& a, const Matrix& b, bool adjoint)
{
    // The adjoint form swaps the roles of A's rows and columns: A of 7 x 5 then needs B with 7
    // rows and gives a result with 5.
    const std::size_t rows = adjoint ? a.cols : a.rows;
    const std::size_t inner = adjoint ? a.rows : a.cols;
    Matrix c (rows, b.cols);
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t k = 0; k < b.cols; ++k)
        {
            // Starts at +0 and adds in increasing j. Floating-point addition is not associative,
            // so another order would give other last bits.
            cd sum = 0.0;
            for (std::size_t j = 0; j < inner; ++j)
                sum += (adjoint ? std::conj (a (j, i)) : a (i, j)) * b (j, k);
            c.set (i, k, sum);
        }
    return c;
}

// Used as a scale for residual bounds, since rounding errors grow with the size of the matrices,
// and as a test for an all-zero matrix.
double frobenius (const Matrix& m)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < m.rows; ++i)
        for (std::size_t j = 0; j < m.cols; ++j)
            sum += std::norm (m (i, j));
    return std::sqrt (sum);
}

// Stricter than ==: +0 and -0 count as different. Only the number of entries is compared, not rows
// and cols, so callers pass matrices of the same shape.
bool sameBits (const Matrix& a, const Matrix& b)
{
    return a.data.re.size() == b.data.re.size()
           && std::memcmp (a.data.re.data(), b.data.re.data(), a.data.re.size() * sizeof (double)) == 0
           && std::memcmp (a.data.im.data(), b.data.im.data(), a.data.im.size() * sizeof (double)) == 0;
}

// Largest deviation of Y^H Y from the identity.
double orthonormalityError (const Matrix& y)
{
    // G is cols x cols. Its diagonal shows errors of length and the rest errors of angle, so one
    // number covers both.
    const Matrix g = referenceProduct (y, y, true);
    double worst = 0.0;
    for (std::size_t i = 0; i < g.rows; ++i)
        for (std::size_t j = 0; j < g.cols; ++j)
            worst = std::max (worst, std::abs (g (i, j) - (i == j ? 1.0 : 0.0)));
    return worst;
}
} // namespace

//==============================================================================
TEST (ComplexKernels, ProductsSumInOrderOnEveryInstructionSet)
{
    // Up to 12 columns take the register path, more the general one; the
    // wide and baseline forms must agree to the bit with the plain reference.
    const struct
    {
        // A is rows x inner and B is inner x cols. The shapes cover square and flat matrices,
        // single rows and columns, and 13 columns as the first width beyond the register path.
        std::size_t rows, inner, cols;
    } shapes[] = {
        { 48, 48, 12 },
        { 87, 87, 12 },
        { 14, 14, 12 },
        { 48, 12, 12 },
        { 12, 12, 12 },
        { 7, 5, 1 },
        { 5, 3, 4 },
        { 9, 13, 13 },
        { 3, 1, 11 },
        { 1, 1, 1 },
    };
    std::mt19937 random (7);
    for (const auto& s : shapes)
    {
        SCOPED_TRACE (testing::Message() << s.rows << " x " << s.inner << " x " << s.cols);
        const Matrix a = randomMatrix (s.rows, s.inner, random);
        const Matrix b = randomMatrix (s.inner, s.cols, random);
        Matrix c (s.rows, s.cols), cBase (s.rows, s.cols);
        matrixMultiply (a.span(), b.span(), c.span(), s.rows, s.inner, s.cols);
        matrixMultiplyBaseline (a.span(), b.span(), cBase.span(), s.rows, s.inner, s.cols);
        // Comparing the wide form with the reference and the baseline with the wide form ties all
        // three together.
        EXPECT_TRUE (sameBits (c, referenceProduct (a, b, false)));
        EXPECT_TRUE (sameBits (cBase, c));

        // The same product summed in two calls, split at an inner index.
        const std::size_t split = s.inner / 2;
        // Must start at zero, because both calls add to what is there. With inner = 1 the split is
        // 0, so the first call has an empty inner range and must leave the zeros alone.
        Matrix parts (s.rows, s.cols);
        matrixMultiplyAdd (a.span(), s.inner, b.span(), parts.span(), s.rows, split, s.cols);
        // A is entered split columns to the right while its row stride stays s.inner; B is entered
        // split whole rows down. For 7 x 5 x 1 the split is 2: the first call sums inner indices 0
        // and 1, the second 2 to 4. Continuing from the stored partial sums keeps the order of
        // additions, hence the equal bits.
        matrixMultiplyAdd (a.span().offset (split), s.inner, b.span().offset (split * s.cols), parts.span(), s.rows,
            s.inner - split, s.cols);
        EXPECT_TRUE (sameBits (parts, c));

        // A^H B with A rows x inner and B rows x cols.
        const Matrix b2 = randomMatrix (s.rows, s.cols, random);
        // The result has one row per column of A, so it is inner x cols, not rows x cols.
        Matrix h (s.inner, s.cols), hBase (s.inner, s.cols);
        matrixAdjointMultiply (a.span(), b2.span(), h.span(), s.rows, s.inner, s.cols);
        matrixAdjointMultiplyBaseline (a.span(), b2.span(), hBase.span(), s.rows, s.inner, s.cols);
        EXPECT_TRUE (sameBits (h, referenceProduct (a, b2, true)));
        EXPECT_TRUE (sameBits (hBase, h));
    }
}

TEST (ComplexKernels, GramMatrixIsTheAdjointProductToTheBit)
{
    // A^H A summed on one triangle and mirrored must give the bits of the full
    // product: every width of the triangle's blocks, the general form above
    // 12 columns, no rows, and matrices whose imaginary sums come out exactly
    // zero (real entries; a column repeated with its sign turned), where the
    // mirrored entry must be +0, not -0.
    enum class Kind
    {
        random,
        real,
        cancelling
    };
    std::mt19937 random (41);
    for (const std::size_t rows : { 0, 1, 6, 87 })
        for (std::size_t cols = 1; cols <= 13; ++cols)
            for (const Kind kind : { Kind::random, Kind::real, Kind::cancelling })
            {
                SCOPED_TRACE (testing::Message() << rows << " x " << cols << " kind " << int (kind));
                Matrix a = randomMatrix (rows, cols, random);
                for (std::size_t r = 0; r < rows; ++r)
                    for (std::size_t j = 0; j < cols; ++j)
                    {
                        // Assigning a double sets the imaginary part to zero, so each imaginary
                        // sum of A^H A is built from zeros alone.
                        if (kind == Kind::real)
                            a.set (r, j, a (r, j).real());
                        // Column j - 1 is even and so is left unchanged by this loop; column j
                        // becomes its exact negative. For an entry 1 + 2i the product conj (1 +
                        // 2i) * (-1 - 2i) is -5 with imaginary part -2 + 2 = 0, so the terms
                        // cancel one by one instead of only in the sum.
                        if (kind == Kind::cancelling && j % 2 == 1)
                            a.set (r, j, -a (r, j - 1));
                    }
                // gram starts with random numbers to show that the kernel overwrites its output.
                // With 0 rows this matters most: every sum is empty and the result must still be
                // written as zeros.
                Matrix full (cols, cols), gram = randomMatrix (cols, cols, random), gramBase (cols, cols);
                // The general adjoint product with B = A serves as the middle term: it is checked
                // against the reference first, then both Gram forms are checked against it.
                matrixAdjointMultiply (a.span(), a.span(), full.span(), rows, cols, cols);
                matrixGram (a.span(), gram.span(), rows, cols);
                matrixGramBaseline (a.span(), gramBase.span(), rows, cols);
                EXPECT_TRUE (sameBits (full, referenceProduct (a, a, true)));
                EXPECT_TRUE (sameBits (gram, full));
                EXPECT_TRUE (sameBits (gramBase, full));
            }
}

TEST (ComplexKernels, ProductsOverwriteTheirOutput)
{
    std::mt19937 random (3);
    const Matrix a = randomMatrix (4, 3, random);
    const Matrix b = randomMatrix (3, 12, random);
    // Filled with random numbers so that a kernel which added to C instead of replacing it would
    // fail.
    Matrix c = randomMatrix (4, 12, random);
    matrixMultiply (a.span(), b.span(), c.span(), 4, 3, 12);
    EXPECT_TRUE (sameBits (c, referenceProduct (a, b, false)));

    // No rows: A^H B is a zero matrix, whatever C held.
    for (const std::size_t cols : { std::size_t (5), std::size_t (12) })
    {
        Matrix z = randomMatrix (3, cols, random);
        // The row count 0 makes every sum empty, so the contents and shapes of a and b play no
        // part; only the 3 x cols output counts. The widths 5 and 12 try a narrow and a full
        // block.
        matrixAdjointMultiply (a.span(), b.span(), z.span(), 0, 3, cols);
        EXPECT_EQ (frobenius (z), 0.0);
    }
}

//==============================================================================
TEST (ComplexKernels, OrthonormalisedColumnsSpanTheOriginals)
{
    std::mt19937 random (11);
    for (const auto [rows, cols] : { std::pair<std::size_t, std::size_t>{ 48, 12 }, { 81, 12 }, { 14, 12 }, { 5, 5 } })
    {
        SCOPED_TRACE (testing::Message() << rows << " x " << cols);
        const Matrix original = randomMatrix (rows, cols, random);
        // The kernel works in place, so the original is kept for the two checks below.
        Matrix q = original;
        orthonormaliseColumns (q.span(), rows, cols, 1e-8);
        EXPECT_LT (orthonormalityError (q), 1e-12);

        // Q Q^H Y = Y: nothing of the original columns is lost.
        const Matrix projected = referenceProduct (q, referenceProduct (q, original, true), false);
        // Q^H Y holds the coordinates of the old columns in the new basis, and Q times that
        // rebuilds them. A column wrongly replaced or dropped would still pass the orthonormality
        // check but leave a large difference here.
        double worst = 0.0;
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                worst = std::max (worst, std::abs (projected (i, j) - original (i, j)));
        EXPECT_LT (worst, 1e-12);

        // Column 0 is only scaled (Gram-Schmidt keeps the first direction).
        const cd scale = original (0, 0) / q (0, 0);
        EXPECT_NEAR (scale.imag(), 0.0, 1e-12);
        for (std::size_t i = 0; i < rows; ++i)
            EXPECT_LT (std::abs (q (i, 0) * scale - original (i, 0)), 1e-12);
    }
}

namespace
{
// |a| as the kernels take it: the plain root where the squares are safe.
double modulusOf (cd a)
{
    // Inside these bounds the larger square lies between 1e-300 and 1e300, so it neither overflows
    // nor loses digits to underflow; the smaller square may vanish, but then it is far below
    // rounding. Zero and extreme values go to hypot. Both branches can differ in the last bit, so
    // the bounds are part of the bit-exact result.
    const double larger = std::max (std::abs (a.real()), std::abs (a.imag()));
    if (larger > 1.0e-150 && larger < 1.0e150)
        return std::sqrt (a.real() * a.real() + a.imag() * a.imag());
    return std::hypot (a.real(), a.imag());
}

// Column j made orthogonal to columns 0 .. j-1: two passes of modified
// Gram-Schmidt, one column and one projection at a time.
double referenceOrthogonalise (Matrix& y, std::size_t j)
{
    // The first pass can leave rounding errors that are large relative to a column that nearly
    // cancels; the second pass removes them.
    for (int pass = 0; pass < 2; ++pass)
        for (std::size_t i = 0; i < j; ++i)
        {
            // p is taken from the column as already reduced by columns before i, which is what
            // makes this the modified form. It must be complete before the first subtraction, so
            // the two row loops cannot be merged.
            cd p = 0.0;
            for (std::size_t r = 0; r < y.rows; ++r)
                p += std::conj (y (r, i)) * y (r, j);
            for (std::size_t r = 0; r < y.rows; ++r)
                y.set (r, j, y (r, j) - p * y (r, i));
        }
    double sum = 0.0;
    for (std::size_t r = 0; r < y.rows; ++r)
        sum += y (r, j).real() * y (r, j).real() + y (r, j).imag() * y (r, j).imag();
    return std::sqrt (sum);
}

void referenceOrthonormalise (Matrix& y, double tolerance)
{
    for (std::size_t j = 0; j < y.cols; ++j)
    {
        double norm = referenceOrthogonalise (y, j);
        // Written as a negation so that a NaN norm also leads to replacement.
        if (! (norm > tolerance))
        {
            norm = 0.0;
            // Tries unit vectors from row j on, wrapping around, each row at most once, until one
            // keeps a length of 0.1. With 12 rows and 11 finished orthonormal columns, the squared
            // remainders of the 12 unit vectors sum to 1, so one keeps at least sqrt (1 / 12) =
            // 0.289. Resetting norm to 0 before the loop makes sure it is entered. With more
            // columns than rows no vector may qualify, and the last remainder stays.
            for (std::size_t t = j; t - j < y.rows && norm < 0.1; ++t)
            {
                for (std::size_t r = 0; r < y.rows; ++r)
                    y.set (r, j, r == t % y.rows ? 1.0 : 0.0);
                norm = referenceOrthogonalise (y, j);
            }
        }
        // Avoids 0 / 0: a column with nothing left stays zero.
        if (norm > 0.0)
            for (std::size_t r = 0; r < y.rows; ++r)
                y.set (r, j, { y (r, j).real() / norm, y (r, j).imag() / norm });
    }
}

// Cyclic Jacobi written plainly: the columns of A, then its rows, then the
// columns of the eigenvector matrix, each entry on its own.
void referenceHermitianEigen (Matrix& a, std::vector<double>& values, Matrix& v)
{
    const std::size_t n = a.rows;
    // V starts as the identity and collects every column rotation.
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            v.set (i, j, i == j ? 1.0 : 0.0);
    for (int sweep = 0; sweep < 50; ++sweep)
    {
        // Both are sums of squares, so the factor 1e-30 means a relative size of about 1e-15 for
        // the entries themselves. The absolute bound ends the loop for a zero matrix or one with a
        // zero diagonal and negligible rest.
        double off = 0.0, diagonal = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            diagonal += a (i, i).real() * a (i, i).real() + a (i, i).imag() * a (i, i).imag();
            for (std::size_t j = i + 1; j < n; ++j)
                off += a (i, j).real() * a (i, j).real() + a (i, j).imag() * a (i, j).imag();
        }
        if (off <= 1.0e-30 * diagonal || off <= 1.0e-300)
            break;
        for (std::size_t p = 0; p + 1 < n; ++p)
            for (std::size_t q = p + 1; q < n; ++q)
            {
                const double g = modulusOf (a (p, q));
                // Such an entry needs no rotation, and skipping it keeps the divisions by g away
                // from zero.
                if (g <= 1.0e-300)
                    continue;
                // Turning column q by the conjugate of this phase makes the entry (p, q) real, so
                // a real rotation angle can remove it.
                const cd phase{ a (p, q).real() / g, a (p, q).imag() / g };
                const double theta = (a (q, q).real() - a (p, p).real()) / (2.0 * g);
                // t is the smaller root of t^2 + 2 theta t - 1 = 0, so the angle stays within 45
                // degrees. For [[1, i], [-i, 1]]: g = 1, phase = i, theta = 0, t = 1 and c = s =
                // 0.7071; the column and row steps then give diag (0, 2), which the sort turns
                // into 2, 0.
                const double t = (theta >= 0.0 ? 1.0 : -1.0) / (std::abs (theta) + std::sqrt (theta * theta + 1.0));
                const double c = 1.0 / std::sqrt (t * t + 1.0);
                const double s = t * c;
                // Computes x' = c x - s ph y and y' = s x + c ph y. The new x waits in nx because
                // y' still needs the old one.
                const auto rotate = [c, s] (cd& x, cd& y, cd ph)
                {
                    const cd sy = (s * ph) * y, cy = (c * ph) * y;
                    const cd nx{ c * x.real() - sy.real(), c * x.imag() - sy.imag() };
                    y = { s * x.real() + cy.real(), s * x.imag() + cy.imag() };
                    x = nx;
                };
                // A and V get the same column rotation, which is how V keeps track of the
                // transformation.
                for (Matrix* m : { &a, &v })
                    for (std::size_t r = 0; r < n; ++r)
                    {
                        cd x = (*m) (r, p), y = (*m) (r, q);
                        rotate (x, y, std::conj (phase));
                        m->set (r, p, x);
                        m->set (r, q, y);
                    }
                // The row step uses the phase itself where the column step used its conjugate;
                // together they form J^H A J, which keeps A Hermitian up to rounding. It reads the
                // entries the column step has just written, so the two loops cannot change places.
                for (std::size_t col = 0; col < n; ++col)
                {
                    cd x = a (p, col), y = a (q, col);
                    rotate (x, y, phase);
                    a.set (p, col, x);
                    a.set (q, col, y);
                }
            }
    }
    values.resize (n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = a (i, i).real();
    for (std::size_t i = 0; i + 1 < n; ++i)
    {
        // Selection sort with a strict comparison, so of equal values the first one found is
        // taken. For 1, 3, 1, -2 the first round swaps positions 0 and 1, giving 3, 1, 1, -2, and
        // no later round swaps. The columns of V move with their values.
        std::size_t pick = i;
        for (std::size_t k = i + 1; k < n; ++k)
            if (values[k] > values[pick])
                pick = k;
        if (pick == i)
            continue;
        std::swap (values[i], values[pick]);
        for (std::size_t r = 0; r < n; ++r)
        {
            const cd x = v (r, i);
            v.set (r, i, v (r, pick));
            v.set (r, pick, x);
        }
    }
}
} // namespace

TEST (ComplexKernels, OrthonormalisationMatchesThePlainFormToTheBit)
{
    // The 12-column form runs every column's first pass as soon as the
    // column before is finished; the numbers must be those of the plain
    // one-column-at-a-time form, on both instruction sets, including columns
    // that fall below the tolerance and are replaced by unit vectors.
    struct Case
    {
        // In the 5 x 5 case there is no column 5 or 7, so only column 3 is altered. In the 2 x 3
        // case the third column is dependent whatever the numbers are.
        std::size_t rows, cols;
        bool dependent;  // columns 3 and 7 repeat column 1 up to rounding
        bool zeroColumn; // column 5 is zero
    };
    const Case cases[] = {
        { 48, 12, false, false },
        { 87, 12, false, false },
        { 14, 12, true, false },
        { 52, 12, true, true },
        { 12, 12, false, true },
        { 5, 5, true, true },
        { 2, 3, false, false },
        { 100, 12, true, true },
    };
    std::mt19937 random (29);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rows << " x " << c.cols << (c.dependent ? " dependent" : "")
                                         << (c.zeroColumn ? " zero column" : ""));
        Matrix y = randomMatrix (c.rows, c.cols, random);
        for (std::size_t r = 0; r < c.rows; ++r)
        {
            // The factor differs from row to row by up to 2e-14, so the column is not an exact
            // multiple of column 1: what remains after projection is small noise far below the
            // tolerance 1e-8, not a clean zero.
            if (c.dependent)
                for (const std::size_t j : { std::size_t (3), std::size_t (7) })
                    if (j < c.cols)
                        y.set (r, j, y (r, 1) * cd (0.5, -2.0) * (1.0 + 1e-14 * double (r % 3)));
            if (c.zeroColumn && c.cols > 5)
                y.set (r, 5, 0.0);
        }
        Matrix wide = y, narrow = y, plain = y;
        orthonormaliseColumns (wide.span(), c.rows, c.cols, 1e-8);
        orthonormaliseColumnsBaseline (narrow.span(), c.rows, c.cols, 1e-8);
        referenceOrthonormalise (plain, 1e-8);
        EXPECT_TRUE (sameBits (wide, plain));
        EXPECT_TRUE (sameBits (narrow, plain));
    }
}

TEST (ComplexKernels, HermitianEigenMatchesThePlainFormToTheBit)
{
    // Random Hermitian matrices, and one close to diagonal with a cluster of
    // tiny values, as the Rayleigh-Ritz step sees once the basis has settled.
    std::mt19937 random (31);
    for (const std::size_t n : { 2, 7, 12 })
        for (const bool settled : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << (settled ? " settled" : " random"));
            Matrix h = randomHermitian (n, random);
            // The diagonal becomes 10, 9, 2e-9, 3e-9 and so on, with the other entries scaled to
            // about 1e-7. They are larger than the tiny diagonal values, so the cluster still
            // needs real rotations. A real factor keeps the matrix Hermitian.
            if (settled)
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j)
                        h.set (i, j, i == j ? cd (i < 2 ? 10.0 - double (i) : 1e-9 * double (i)) : h (i, j) * 1e-7);
            Matrix wide = h, narrow = h, plain = h;
            Matrix wideVectors (n, n), narrowVectors (n, n), plainVectors (n, n);
            std::vector<double> wideValues (n), narrowValues (n), plainValues;
            hermitianEigen (wide.span(), n, wideValues.data(), wideVectors.span());
            hermitianEigenBaseline (narrow.span(), n, narrowValues.data(), narrowVectors.span());
            referenceHermitianEigen (plain, plainValues, plainVectors);
            EXPECT_EQ (0, std::memcmp (wideValues.data(), plainValues.data(), n * sizeof (double)));
            EXPECT_EQ (0, std::memcmp (narrowValues.data(), plainValues.data(), n * sizeof (double)));
            EXPECT_TRUE (sameBits (wideVectors, plainVectors));
            EXPECT_TRUE (sameBits (narrowVectors, plainVectors));
            // The working matrices must agree as well, including the rounding leftovers off the
            // diagonal.
            EXPECT_TRUE (sameBits (wide, plain));
        }
}

TEST (ComplexKernels, DependentColumnsAreReplacedByUnitVectors)
{
    // A zero matrix with tolerance 0: column j becomes the unit vector in row j.
    {
        // Norm 0 is not greater than tolerance 0, so each column is replaced. Unit vector j has no
        // overlap with those before it, so nothing is subtracted and the result can be compared
        // exactly.
        Matrix z (6, 4);
        orthonormaliseColumns (z.span(), 6, 4, 0.0);
        for (std::size_t i = 0; i < 6; ++i)
            for (std::size_t j = 0; j < 4; ++j)
                EXPECT_EQ (z (i, j), cd (i == j ? 1.0 : 0.0)) << i << ", " << j;
    }

    // Column 1 a multiple of column 0, and column 0 equal to e_1: the first
    // unit vector tried for column 1 (e_1) is dependent, so e_2 is taken.
    {
        Matrix y (4, 3);
        // Column 0 is (0, 2, 0, 0) and has norm exactly 2, so it scales to e_1 without rounding.
        // Column 1 is -1.5i times it and leaves nothing. Column 2, (1, 0, 0, 1), is orthogonal to
        // both results and only gets scaled by 1 / sqrt 2.
        y.set (1, 0, 2.0);
        y.set (1, 1, cd (0.0, -3.0));
        y.set (0, 2, 1.0);
        y.set (3, 2, 1.0);
        orthonormaliseColumns (y.span(), 4, 3, 1e-9);
        EXPECT_EQ (y (1, 0), cd (1.0));
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (y (i, 1), cd (i == 2 ? 1.0 : 0.0)) << i;
        EXPECT_LT (orthonormalityError (y), 1e-15);
    }

    // More columns than rows: the extra column stays dependent after every
    // unit vector and keeps what is left of the last one tried, rounding
    // noise scaled to norm 1 (or 0 if nothing is left); nothing becomes NaN.
    {
        std::mt19937 random (5);
        // Two random columns already fill the plane, so the third has no direction of its own.
        Matrix y = randomMatrix (2, 3, random);
        orthonormaliseColumns (y.span(), 2, 3, 1e-9);
        for (std::size_t i = 0; i < 2; ++i)
            for (std::size_t j = 0; j < 3; ++j)
                EXPECT_TRUE (std::isfinite (std::abs (y (i, j))));
        const double norm = std::hypot (std::abs (y (0, 2)), std::abs (y (1, 2)));
        EXPECT_TRUE (norm == 0.0 || std::abs (norm - 1.0) < 1e-12) << norm;
    }
}

//==============================================================================
TEST (ComplexKernels, HermitianEigenOfRandomMatrices)
{
    std::mt19937 random (23);
    for (const std::size_t n : { 1, 2, 3, 7, 12 })
    {
        SCOPED_TRACE (n);
        const Matrix h = randomHermitian (n, random);
        // The solver uses its input as working space; h stays intact for the residual.
        Matrix work = h;
        Matrix vectors (n, n);
        std::vector<double> values (n);
        hermitianEigen (work.span(), n, values.data(), vectors.span());

        // Read backwards the values must not decrease, that is, they are in descending order with
        // ties allowed.
        EXPECT_TRUE (std::is_sorted (values.rbegin(), values.rend()));
        EXPECT_LT (orthonormalityError (vectors), 1e-12);
        // H V = V diag (values).
        const Matrix hv = referenceProduct (h, vectors, false);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                worst = std::max (worst, std::abs (hv (i, j) - vectors (i, j) * values[j]));
        // The bound scales with the norm of H because the rounding error of the solver does.
        EXPECT_LT (worst, 1e-12 * frobenius (h));
    }
}

TEST (ComplexKernels, HermitianEigenSmallCases)
{
    // [[1, i], [-i, 1]] has eigenvalues 2 and 0.
    {
        Matrix a = fromRows (2, { 1.0, cd (0.0, 1.0), cd (0.0, -1.0), 1.0 });
        Matrix v (2, 2);
        double values[2];
        hermitianEigen (a.span(), 2, values, v.span());
        EXPECT_NEAR (values[0], 2.0, 1e-15);
        EXPECT_NEAR (values[1], 0.0, 1e-15);
        // An eigenvector is fixed only up to a factor, so the test checks the ratio of its
        // entries: the second must be -i times the first.
        EXPECT_LT (std::abs (v (0, 0) * cd (0.0, -1.0) - v (1, 0)), 1e-15); // (1, -i) / sqrt 2
    }

    // A diagonal matrix is only sorted: the vectors are an exact permutation,
    // and of two equal values the earlier stays first.
    {
        Matrix a = fromRows (4, { 1.0, 0.0, 0.0, 0.0, 0.0, 3.0, 0.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, -2.0 });
        Matrix v (4, 4);
        double values[4];
        hermitianEigen (a.span(), 4, values, v.span());
        const double expected[] = { 3.0, 1.0, 1.0, -2.0 };
        // Column j of V must be the unit vector in row from[j], the place its value had on the
        // diagonal of A.
        const std::size_t from[] = { 1, 0, 2, 3 };
        for (std::size_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ (values[j], expected[j]);
            for (std::size_t i = 0; i < 4; ++i)
                EXPECT_EQ (v (i, j), cd (i == from[j] ? 1.0 : 0.0)) << i << ", " << j;
        }
    }
}

//==============================================================================
TEST (ComplexKernels, GeneralEigenvaluesSmallCases)
{
    // 1 x 1: the entry.
    {
        Matrix a = fromRows (1, { cd (2.5, -1.0) });
        ComplexArray values;
        values.assign (1);
        generalEigenvalues (a.span(), 1, values.span());
        EXPECT_EQ (cd (values.re[0], values.im[0]), cd (2.5, -1.0));
    }

    // Upper triangular: the diagonal in place, untouched by any QR step.
    {
        Matrix a = fromRows (3, { cd (1.0, 1.0), 2.0, 3.0, 0.0, cd (-0.5, 0.25), 4.0, 0.0, 0.0, cd (0.0, 7.0) });
        ComplexArray values;
        values.assign (3);
        generalEigenvalues (a.span(), 3, values.span());
        EXPECT_EQ (cd (values.re[0], values.im[0]), cd (1.0, 1.0));
        EXPECT_EQ (cd (values.re[1], values.im[1]), cd (-0.5, 0.25));
        EXPECT_EQ (cd (values.re[2], values.im[2]), cd (0.0, 7.0));
    }

    // Beyond the working arrays' order: the diagonal, and A as it was.
    {
        std::mt19937 random (2);
        // One more than the largest order the kernel solves, so this is the smallest matrix that
        // takes the fallback.
        const std::size_t n = generalEigenMaxOrder + 1;
        const Matrix original = randomMatrix (n, n, random);
        Matrix a = original;
        ComplexArray values;
        values.assign (n);
        generalEigenvalues (a.span(), n, values.span());
        EXPECT_TRUE (sameBits (a, original));
        for (std::size_t k = 0; k < n; ++k)
            EXPECT_EQ (cd (values.re[k], values.im[k]), original (k, k));
    }

    // [[0, 1], [1, 0]]: the Wilkinson tie goes to the shift -1, one QR step
    // reaches diag (1, -1).
    {
        // In the plain form below: both diagonal entries are 0, so the candidates are +1 and -1 at
        // equal distance, and the strict comparison picks -1. Subtracting it gives all ones; the
        // row rotation gives [[sqrt 2, sqrt 2], [0, 0]], the column rotation [[2, 0], [0, 0]], and
        // adding the shift back diag (1, -1).
        Matrix a = fromRows (2, { 0.0, 1.0, 1.0, 0.0 });
        ComplexArray values;
        values.assign (2);
        generalEigenvalues (a.span(), 2, values.span());
        EXPECT_NEAR (values.re[0], 1.0, 1e-15);
        EXPECT_EQ (values.re[1], -1.0);
        EXPECT_EQ (values.im[0], 0.0);
        EXPECT_EQ (values.im[1], 0.0);
        EXPECT_EQ (a (1, 0), cd (0.0));
    }
}

TEST (ComplexKernels, GeneralEigenvaluesOfBuiltMatrices)
{
    // A = X diag (lambda) X^-1 with random X: the returned values, in any
    // order, match lambda. Poles near the unit circle as the estimator sees
    // them, and spread values of mixed size.
    std::mt19937 random (41);
    std::uniform_real_distribution<double> angle (-3.1, 3.1);
    for (const std::size_t n : { 2, 3, 5, 12, 20 })
    {
        SCOPED_TRACE (n);
        std::vector<cd> lambda (n);
        // Even k get moduli 0.95, 0.97 and so on; odd k get 0.2, 0.4 and so on, up to 2.0 for k =
        // 19. The angles are random.
        for (std::size_t k = 0; k < n; ++k)
            lambda[k] = std::polar (k % 2 == 0 ? 0.95 + 0.01 * k : 0.1 * (k + 1), angle (random));

        const Matrix x = randomMatrix (n, n, random);
        // A^T = X^-T (X diag (lambda))^T: solve X^T A^T = (X diag (lambda))^T.
        Matrix xt (n, n), rhs (n, n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
            {
                // Entry (i, j) of the right-hand side is entry (j, i) of X diag (lambda), and
                // column j of X carries lambda[j]; after the transpose the factor therefore goes
                // with row i.
                xt.set (i, j, x (j, i));
                rhs.set (i, j, x (j, i) * lambda[i]);
            }
        // The solution A^T replaces rhs, and the loop below transposes it back. Without a solution
        // the test has no matrix to work on, so it stops here.
        ASSERT_TRUE (solveLinear (xt.span(), rhs.span(), n, n));
        Matrix a (n, n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                a.set (i, j, rhs (j, i));

        ComplexArray values;
        values.assign (n);
        generalEigenvalues (a.span(), n, values.span());
        // Each expected value may be matched once, so a solver that returned one eigenvalue twice
        // and missed another would fail.
        std::vector<bool> used (n, false);
        for (std::size_t k = 0; k < n; ++k)
        {
            const cd found (values.re[k], values.im[k]);
            std::size_t best = n;
            // best == n means no candidate yet; the first unused value is then taken without a
            // comparison.
            for (std::size_t t = 0; t < n; ++t)
                if (! used[t] && (best == n || std::abs (lambda[t] - found) < std::abs (lambda[best] - found)))
                    best = t;
            ASSERT_LT (best, n);
            used[best] = true;
            // Wider than the Hermitian bounds: A is not normal, and rounding errors in its
            // eigenvalues are magnified by the condition of the random X.
            EXPECT_LT (std::abs (lambda[best] - found), 1e-9) << found;
        }
    }
}

namespace
{
// Products written out as the kernels take them: (a b - c d, a d + b c).
cd times (cd a, cd b)
{
    return { a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real() };
}

// The eigenvalues one rotation and one entry at a time: Householder reduction
// to Hessenberg form, then single-shift QR with Givens rotations, rows then
// columns, on the shrinking active window.
std::vector<cd> referenceGeneralEigenvalues (Matrix a)
{
    const std::size_t n = a.rows;
    for (std::size_t i = 0; n > 2 && i + 2 < n; ++i)
    {
        // v holds the entries of column i below the diagonal, n - 1 - i of them; the reflection
        // built from it clears all but the first.
        std::vector<cd> v (n - 1 - i);
        double sum = 0.0;
        for (std::size_t t = 0; t < v.size(); ++t)
        {
            v[t] = a (i + 1 + t, i);
            sum += v[t].real() * v[t].real() + v[t].imag() * v[t].imag();
        }
        const double sigma = std::sqrt (sum);
        // Nothing to clear in this column. A triangular matrix skips every reflection this way and
        // keeps its exact entries.
        if (sigma <= 1.0e-300)
            continue;
        const double size = modulusOf (v[0]);
        const cd rho = size > 0.0 ? cd (v[0].real() / size, v[0].imag() / size) : cd (1.0);
        // Adding sigma with the phase of v[0] makes the entry longer, so no digits cancel. For (3,
        // 4): sigma = 5 and v[0] = 8, and the reflection maps the column to (-5, 0). A zero first
        // entry has no phase and uses 1.
        v[0] = { v[0].real() + rho.real() * sigma, v[0].imag() + rho.imag() * sigma };
        double vSum = 0.0;
        for (const cd x : v)
            vSum += x.real() * x.real() + x.imag() * x.imag();
        const double vNorm = std::sqrt (vSum);
        if (vNorm <= 1.0e-300)
            continue;
        for (cd& x : v)
            x = { x.real() / vNorm, x.imag() / vNorm };
        // Applies I - 2 v v^H from the left, then below from the right, so the eigenvalues stay
        // the same. w must be complete before any entry of its column or row changes.
        for (std::size_t col = 0; col < n; ++col)
        {
            cd w = 0.0;
            for (std::size_t t = 0; t < v.size(); ++t)
                w += times (std::conj (v[t]), a (i + 1 + t, col));
            for (std::size_t t = 0; t < v.size(); ++t)
                a.set (i + 1 + t, col, a (i + 1 + t, col) - times (2.0 * v[t], w));
        }
        for (std::size_t row = 0; row < n; ++row)
        {
            cd w = 0.0;
            for (std::size_t t = 0; t < v.size(); ++t)
                w += times (a (row, i + 1 + t), v[t]);
            for (std::size_t t = 0; t < v.size(); ++t)
                a.set (row, i + 1 + t, a (row, i + 1 + t) - times (2.0 * w, std::conj (v[t])));
        }
        // The reflection leaves rounding noise here; exact zeros give the Hessenberg form the QR
        // steps assume.
        for (std::size_t row = i + 2; row < n; ++row)
            a.set (row, i, 0.0);
    }

    std::vector<cd> values (n);
    // For n = 0 this wraps around, but the loop below is then never entered, so hi is not used.
    std::size_t hi = n - 1, total = 0;
    int its = 0;
    while (n > 0)
    {
        if (hi == 0)
        {
            values[0] = a (0, 0);
            break;
        }
        // Searches upwards from hi for the first subdiagonal entry that is negligible beside its
        // two diagonal neighbours and cuts the matrix there. The active window is lo .. hi, or
        // starts at 0 if nothing splits. The floor 1e-300 keeps the bound above zero when both
        // neighbours are zero.
        std::size_t lo = 0;
        for (std::size_t k = hi; k >= 1; --k)
            if (modulusOf (a (k, k - 1))
                <= std::max (1.0e-300, modulusOf (a (k, k)) + modulusOf (a (k - 1, k - 1))) * 0x1p-52)
            {
                a.set (k, k - 1, 0.0);
                lo = k;
                break;
            }
        // A window of one entry is an eigenvalue. It is stored at its own position, and the step
        // count starts afresh for the next one.
        if (lo == hi)
        {
            values[hi] = a (hi, hi);
            --hi;
            its = 0;
            continue;
        }
        // Total steps over all windows are limited to 60 n, so the loop ends even without
        // convergence; the values still missing are then read from the diagonal.
        if (++total > 60 * n)
        {
            for (std::size_t k = 0; k <= hi; ++k)
                values[k] = a (k, k);
            break;
        }
        const cd d = a (hi, hi);
        // The fallback shift, used only on steps 10 and 20 of a window, to break a cycle the usual
        // shift might be caught in.
        cd mu = d + modulusOf (a (hi, hi - 1));
        if (its != 10 && its != 20)
        {
            // The usual shift is the eigenvalue of the trailing 2 x 2 block nearer to its last
            // entry d. The two eigenvalues are m + w and m - w, with m the mean of the diagonal
            // and w the root of delta^2 + bc. On a tie m - w is taken.
            const cd av = a (hi - 1, hi - 1);
            const cd delta ((av.real() - d.real()) / 2.0, (av.imag() - d.imag()) / 2.0);
            const cd dd = times (delta, delta), bc = times (a (hi - 1, hi), a (hi, hi - 1));
            const cd w = std::sqrt (cd (dd.real() + bc.real(), dd.imag() + bc.imag()));
            const cd m ((av.real() + d.real()) / 2.0, (av.imag() + d.imag()) / 2.0);
            mu = modulusOf (m + w - d) < modulusOf (m - w - d) ? m + w : m - w;
        }
        ++its;

        // All row rotations run before the first column rotation, so their factors are stored
        // until then.
        std::vector<cd> gamma (n), sigma (n);
        for (std::size_t k = lo; k <= hi; ++k)
            a.set (k, k, a (k, k) - mu);
        for (std::size_t k = lo; k < hi; ++k)
        {
            const cd x = a (k, k), y = a (k + 1, k);
            const double r =
                std::sqrt (x.real() * x.real() + x.imag() * x.imag() + y.real() * y.real() + y.imag() * y.imag());
            // With both entries zero there is nothing to rotate; factors 1 and 0 make the step an
            // identity and avoid 0 / 0.
            gamma[k] = r == 0.0 ? cd (1.0) : cd (x.real() / r, x.imag() / r);
            sigma[k] = r == 0.0 ? cd (0.0) : cd (y.real() / r, y.imag() / r);
            // Starts at k because the entries further left are already zero, and stops at hi
            // because only eigenvalues are wanted: what lies outside the window does not affect
            // them.
            for (std::size_t col = k; col <= hi; ++col)
            {
                const cd top = a (k, col), bottom = a (k + 1, col);
                a.set (k, col, times (std::conj (gamma[k]), top) + times (std::conj (sigma[k]), bottom));
                a.set (k + 1, col, times (gamma[k], bottom) - times (sigma[k], top));
            }
        }
        for (std::size_t k = lo; k < hi; ++k)
            for (std::size_t row = lo; row <= std::min (k + 1, hi); ++row)
            {
                const cd left = a (row, k), right = a (row, k + 1);
                a.set (row, k, times (gamma[k], left) + times (sigma[k], right));
                a.set (row, k + 1, times (std::conj (gamma[k]), right) - times (std::conj (sigma[k]), left));
            }
        // Undoes the subtraction before the rotations, so the window again has the eigenvalues of
        // A.
        for (std::size_t k = lo; k <= hi; ++k)
            a.set (k, k, a (k, k) + mu);
    }
    return values;
}
} // namespace

TEST (ComplexKernels, GeneralEigenvaluesMatchThePlainFormToTheBit)
{
    // Random matrices of every order the estimator passes, and a shift matrix
    // of nearly equal poles as a settled basis gives, on both instruction sets.
    std::mt19937 random (43);
    for (std::size_t n = 1; n <= 13; ++n)
        for (const bool poles : { false, true })
        {
            SCOPED_TRACE (testing::Message() << n << (poles ? " poles" : " random"));
            Matrix a = randomMatrix (n, n, random);
            // The diagonal entries have modulus 0.99 and angles that differ by 1e-6, while the
            // other entries are about 1e-5, so the coupling is stronger than the spacing.
            if (poles)
                for (std::size_t i = 0; i < n; ++i)
                    for (std::size_t j = 0; j < n; ++j)
                        a.set (i, j, i == j ? std::polar (0.99, 0.1 + 1e-6 * double (i)) : a (i, j) * 1e-5);
            const std::vector<cd> plain = referenceGeneralEigenvalues (a);
            Matrix wide = a, narrow = a;
            ComplexArray wideValues, narrowValues;
            wideValues.assign (n);
            narrowValues.assign (n);
            generalEigenvalues (wide.span(), n, wideValues.span());
            generalEigenvaluesBaseline (narrow.span(), n, narrowValues.span());
            const auto same = [] (double x, double y) { return std::memcmp (&x, &y, sizeof (double)) == 0; };
            for (std::size_t k = 0; k < n; ++k)
            {
                EXPECT_TRUE (same (wideValues.re[k], plain[k].real()) && same (wideValues.im[k], plain[k].imag())) << k;
                EXPECT_TRUE (same (narrowValues.re[k], plain[k].real()) && same (narrowValues.im[k], plain[k].imag()))
                    << k;
            }
            // The reference works on its own copy of A, so the final matrices can only be compared
            // between the two kernel forms.
            EXPECT_TRUE (sameBits (wide, narrow));
        }
}

//==============================================================================
TEST (ComplexKernels, SolveLinearRandomSystems)
{
    std::mt19937 random (17);
    for (const auto [n, m] : { std::pair<std::size_t, std::size_t>{ 1, 1 }, { 3, 2 }, { 12, 1 }, { 12, 12 } })
    {
        SCOPED_TRACE (testing::Message() << n << " by " << m);
        const Matrix a = randomMatrix (n, n, random);
        const Matrix b = randomMatrix (n, m, random);
        // Both arguments are overwritten: x enters as the right-hand side and comes back as the
        // solution.
        Matrix work = a, x = b;
        ASSERT_TRUE (solveLinear (work.span(), x.span(), n, m));
        const Matrix ax = referenceProduct (a, x, false);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < m; ++j)
                worst = std::max (worst, std::abs (ax (i, j) - b (i, j)));
        EXPECT_LT (worst, 1e-12 * frobenius (a) * frobenius (x));
    }
}

TEST (ComplexKernels, SolveLinearPivotsAndRefusesSingularMatrices)
{
    // A zero leading entry needs the row swap.
    {
        // The system is 2i x1 = 2i and 4 x0 + x1 = 5, with the solution (1, 1).
        Matrix a = fromRows (2, { 0.0, cd (0.0, 2.0), 4.0, 1.0 });
        Matrix b = fromRows (2, { cd (0.0, 2.0), 5.0 });
        ASSERT_TRUE (solveLinear (a.span(), b.span(), 2, 1));
        EXPECT_LT (std::abs (b (0, 0) - 1.0), 1e-15);
        EXPECT_LT (std::abs (b (1, 0) - 1.0), 1e-15);
    }

    // The second row of the 3 x 3 case is twice the first, and the factors 2 and 1/2 are exact, so
    // elimination meets a true zero rather than rounding noise. The 1 x 1 case is not zero but too
    // small to be accepted, and NaN must be refused although comparisons with it are false.
    const struct
    {
        const char* name;
        Matrix a;
    } singular[] = {
        { "zero first column", fromRows (2, { 0.0, 1.0, 0.0, 2.0 }) },
        { "dependent rows", fromRows (3, { 1.0, 2.0, 3.0, 2.0, 4.0, 6.0, 0.0, 1.0, 1.0 }) },
        { "tiny pivot", fromRows (1, { 1e-301 }) },
        { "NaN", fromRows (2, { std::nan (""), 1.0, 1.0, 1.0 }) },
    };
    for (const auto& c : singular)
    {
        // Solved on a copy, since the table is const and the solver writes to its matrix.
        Matrix a = c.a;
        Matrix b (a.rows, 1);
        EXPECT_FALSE (solveLinear (a.span(), b.span(), a.rows, 1)) << c.name;
    }

    // No equations: solved at once.
    EXPECT_TRUE (solveLinear ({ nullptr, nullptr }, { nullptr, nullptr }, 0, 3));
}
