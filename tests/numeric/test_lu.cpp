/* The allocation-free LU against GSL's own factorisation and solves, and the inverse and the right
 * inverse-product against worked values and identities. */
#include "numeric/lu.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_version.h>
#include <gtest/gtest.h>
#include <vector>

#include "tests/numeric/builders.h"

namespace {

/* The 4x4 non-symmetric, well-conditioned matrix of the inverse identities. */
Own<Gmat> nonsym4()
{
    // Each call builds a new matrix, so a test can compare the one it passed to a routine with a
    // fresh copy.
    return mat(4, 4, {4.385, -1.27, 0.53, 2.11, 0.91, 3.742, -0.66, 0.18, -1.35, 0.47, 5.023, -0.89, 0.62, -2.04, 1.15, 3.318});
}

TEST(MygslLUInv, MatchesWorkedValueAndIdentity)
{
    Own<Gmat> A = mat(2, 2, {4, 7, 2, 6}), iA(gsl_matrix_calloc(2, 2)), LU(gsl_matrix_calloc(2, 2));
    Own<gsl_permutation> p(gsl_permutation_calloc(2));
    EXPECT_EQ(mygsl_LU_inv(iA.get(), A.get(), LU.get(), p.get()), 0);
    // The determinant is 4 x 6 - 7 x 2 = 10, so the inverse is {6, -7, -2, 4} divided by 10.
    const double want[4] = {0.6, -0.7, -0.2, 0.4};
    for (int k = 0; k < 4; k++) EXPECT_NEAR(iA->data[k], want[k], 4 * DBL_EPSILON);

    Own<Gmat> B = nonsym4(), iB(gsl_matrix_calloc(4, 4)), LU4(gsl_matrix_calloc(4, 4)), P(gsl_matrix_calloc(4, 4));
    Own<gsl_permutation> p4(gsl_permutation_calloc(4));
    mygsl_LU_inv(iB.get(), B.get(), LU4.get(), p4.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, B.get(), iB.get(), 0.0, P.get());
    // The product must be the identity: i == j converts to 1 on the diagonal and to 0 elsewhere.
    for (size_t i = 0; i < 4; i++)
        for (size_t j = 0; j < 4; j++) EXPECT_NEAR(gsl_matrix_get(P.get(), i, j), i == j, 64 * DBL_EPSILON);
    EXPECT_TRUE(gsl_matrix_equal(B.get(), nonsym4().get())) << "A is unchanged";
}

TEST(MygslLUInvFromFactor, MatchesTheInverseOfGslFromTheSameFactor)
{
    /* Both pivot. */
    std::vector<Own<Gmat>> cases;
    // In the first column 4 exceeds 1, and in the next case 2.9 exceeds 0.2, so partial pivoting
    // swaps rows at the first step.
    cases.push_back(mat(2, 2, {1, 3, 4, 2}));
    cases.push_back(mat(3, 3, {0.2, 1.5, -0.7, 2.9, 0.4, 1.1, -1.3, 3.6, 0.8}));
    for (const Own<Gmat> &A : cases) {
        size_t n = A->size1;
        Own<Gmat> LU(gsl_matrix_alloc(n, n)), mine(gsl_matrix_alloc(n, n)), gsl(gsl_matrix_alloc(n, n));
        Own<gsl_permutation> p(gsl_permutation_alloc(n));
        int sign;
        gsl_matrix_memcpy(LU.get(), A.get());
        mygsl_LU_decomp(LU.get(), p.get(), &sign);
        // A first entry other than 0 proves the swap. With the identity permutation, an inverse
        // that ignored p would still pass.
        ASSERT_NE(gsl_permutation_data(p.get())[0], 0u) << "the case pivots at once";
        // Both inverses start from the same factor and permutation, so a difference points to the
        // inversion and not to the factorisation.
        mygsl_LU_inv_from_factor(LU.get(), p.get(), mine.get());
        gsl_linalg_LU_invert(LU.get(), p.get(), gsl.get());
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < n; j++)
                EXPECT_NEAR(gsl_matrix_get(mine.get(), i, j), gsl_matrix_get(gsl.get(), i, j), 64 * DBL_EPSILON);
    }
}

TEST(MygslAProdInvB, DividesFromTheRight)
{
    Own<Gmat> LU(gsl_matrix_calloc(2, 2));
    Own<gsl_permutation> p(gsl_permutation_calloc(2));
    // The inverse of U is {1, -1, 0, 1}, so R times it is {1, -1 + 2} = {1, 1}. Multiplying by U
    // itself would give {1, 3}. The result replaces R.
    Own<Gmat> R = mat(1, 2, {1, 2}), U = mat(2, 2, {1, 1, 0, 1});
    mygsl_A_prod_invB(R.get(), U.get(), LU.get(), p.get());
    EXPECT_DOUBLE_EQ(gsl_matrix_get(R.get(), 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(R.get(), 0, 1), 1.0);

    /* On the 4x4: B A^-1 against the product with the explicit inverse; A unchanged. */
    Own<Gmat> M = nonsym4(), iM(gsl_matrix_calloc(4, 4)), LU4(gsl_matrix_calloc(4, 4));
    Own<gsl_permutation> p4(gsl_permutation_calloc(4));
    mygsl_LU_inv(iM.get(), M.get(), LU4.get(), p4.get());
    Own<Gmat> Y = mat(3, 4, {0.3, -1.2, 2.2, 1.7, 0.05, -0.4, -2.6, 0.9, 1.1, 0.75, 3.1, -0.2});
    Own<Gmat> wantY(gsl_matrix_calloc(3, 4));
    // The expected product is taken first, because mygsl_A_prod_invB overwrites Y with its result.
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Y.get(), iM.get(), 0.0, wantY.get());
    mygsl_A_prod_invB(Y.get(), M.get(), LU4.get(), p4.get());
    // Walking the data array directly relies on the matrices having no gap between rows, which
    // holds for matrices allocated whole.
    for (size_t k = 0; k < 12; k++) EXPECT_NEAR(Y->data[k], wantY->data[k], 64 * DBL_EPSILON);
    EXPECT_TRUE(gsl_matrix_equal(M.get(), nonsym4().get()));
}

TEST(MygslLUDecomp, MatchesGslFactorPivotsAndReconstructsA)
{
    for (size_t n : {1, 2, 3, 7, 10, 20, 24}) {
        SCOPED_TRACE(n);
        // The seed depends on n alone, so a failing size can be run again with the same matrix.
        // Both factorisations work in place, hence a copy for each, while A stays as the reference
        // for the reconstruction.
        Own<Gmat> A = random_square(n, 40 + n), mine = copy_of(A.get()), ref = copy_of(A.get());
        Own<gsl_permutation> pm(gsl_permutation_alloc(n)), pr(gsl_permutation_alloc(n));
        int sm = 0, sr = 0;
        EXPECT_EQ(mygsl_LU_decomp(mine.get(), pm.get(), &sm), 0);
        gsl_linalg_LU_decomp(ref.get(), pr.get(), &sr);
        EXPECT_EQ(sm, sr);
        // Pivot rows are compared exactly. If they differed, the rows of the two factors would
        // stand in different orders and the elementwise comparison below would mean nothing.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(pm->data[i], pr->data[i]) << "pivot row " << i;
        // The tolerance grows with the size, as rounding errors add up over the elimination steps:
        // for n = 24 it is 480 DBL_EPSILON, about 1.1e-13.
        double tol = 8.0 * n * DBL_EPSILON * 2.5;
        for (size_t k = 0; k < n * n; k++) EXPECT_NEAR(mine->data[k], ref->data[k], tol) << "element " << k;
        /* (L U)(i, j) = A(p_i, j) */
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) {
                double s = 0.0;
                // L and U share one matrix. The diagonal belongs to U, so the ones on the diagonal
                // of L are supplied here. The sum ends at min(i, j) because L is zero right of its
                // diagonal and U is zero below its own: for i = 2, j = 1 only k = 0 and k = 1
                // contribute.
                for (size_t k = 0; k <= std::min(i, j); k++)
                    s += (k == i ? 1.0 : gsl_matrix_get(mine.get(), i, k)) * gsl_matrix_get(mine.get(), k, j);
                EXPECT_NEAR(s, gsl_matrix_get(A.get(), pm->data[i], j), tol);
            }
        }
    }
}

/* Factors of 2 x 2 matrices, elementwise against gsl_linalg_LU_decomp, not-a-number for
 * not-a-number. */
void expect_factor_as_gsl(std::initializer_list<double> a)
{
    Own<Gmat> mine = mat(2, 2, a), ref = mat(2, 2, a);
    Own<gsl_permutation> pm(gsl_permutation_alloc(2)), pr(gsl_permutation_alloc(2));
    int sm = 0, sr = 0;
    EXPECT_EQ(mygsl_LU_decomp(mine.get(), pm.get(), &sm), gsl_linalg_LU_decomp(ref.get(), pr.get(), &sr));
    for (size_t k = 0; k < 4; k++) {
        // Not-a-number is unequal even to itself, so it needs its own branch. The other branch
        // asks for exact equality, which infinities can meet too, and it fails if only mine is
        // not-a-number.
        if (std::isnan(ref->data[k])) {
            EXPECT_TRUE(std::isnan(mine->data[k])) << k;
        } else {
            EXPECT_EQ(mine->data[k], ref->data[k]) << k;
        }
    }
    EXPECT_EQ(sm, sr);
    // With two rows, the first entry of the permutation fixes the second.
    EXPECT_EQ(pm->data[0], pr->data[0]);
}

/* A pivot below GSL_DBL_MIN is divided by, a larger one scaled by its reciprocal, as GSL does. */
TEST(MygslLUDecomp, MatchesGslOnRegularAndTinyPivots)
{
    // In the second case the rows swap and the pivot is 2.5e-310. Its reciprocal would be 4e309,
    // which overflows to infinity, whereas dividing gives a multiplier of about 0.4. In the third
    // case the pivot 2.385 is ordinary and only the entry below it is tiny.
    for (std::initializer_list<double> a : {std::initializer_list<double>{3.5, 7.0, 1.25, 2.5},
                                            {1e-310, 1.0, 2.5e-310, 3.0}, {2.385, -0.5, 1e-300, 4.0}})
        expect_factor_as_gsl(a);
}

/* mygsl_LU_decomp goes on past a zero or not-a-number pivot, as GSL 2.7 does; GSL 2.8 stops at a
 * zero pivot, so the comparison holds for 2.7 only. */
TEST(MygslLUDecomp, MatchesGsl27OnZeroAndNotANumberPivots)
{
    if (GSL_MAJOR_VERSION != 2 || GSL_MINOR_VERSION != 7)
        GTEST_SKIP() << "pins the zero-pivot behaviour of GSL 2.7's elimination; this is GSL " << GSL_VERSION
                     << ", which may stop at a zero pivot";
    const double nan = std::nan("");
    // The first two matrices have a first column of zeros, so no row swap can supply a usable
    // pivot. The last two place the not-a-number first in one and second in the other, since
    // comparisons with it are false and the pivot search may depend on the order.
    for (std::initializer_list<double> a : {std::initializer_list<double>{0, 1.5, 0, 2.25}, {0, 0, 0, 0},
                                            {nan, 1.0, 0.0, 3.0}, {0.0, 1.0, nan, 3.0}})
        expect_factor_as_gsl(a);
}

TEST(MygslLUSolveCols, MatchesGslColumnSolvesAndSolvesTheSystem)
{
    for (size_t n : {1, 6, 13}) {
        for (size_t m : {1, 4}) {
            SCOPED_TRACE(n * 100 + m);
            Own<Gmat> A = random_square(n, 7 * n + m), LU = copy_of(A.get()), LUr = copy_of(A.get());
            // B is square with the larger of the two sizes, so that its top left n x m block
            // exists even for n = 1, m = 4.
            Own<Gmat> B = random_square(std::max(n, m), 99 + n);
            Own<Gmat> X(gsl_matrix_alloc(n, m)), Xr(gsl_matrix_alloc(n, m));
            for (size_t i = 0; i < n; i++)
                for (size_t j = 0; j < m; j++) gsl_matrix_set(X.get(), i, j, gsl_matrix_get(B.get(), i, j));
            // The solve replaces the right-hand sides in X by the solution, so the copies for GSL
            // and for the residual check are made beforehand.
            gsl_matrix_memcpy(Xr.get(), X.get());
            Own<Gmat> B0 = copy_of(X.get());
            Own<gsl_permutation> p(gsl_permutation_alloc(n)), pr(gsl_permutation_alloc(n));
            int s;
            mygsl_LU_decomp(LU.get(), p.get(), &s);
            mygsl_LU_solve_cols(LU.get(), p.get(), X.get());
            gsl_linalg_LU_decomp(LUr.get(), pr.get(), &s);
            Own<Gvec> w(gsl_vector_alloc(n));
            // GSL solves for one vector at a time, so each column is taken out, solved in place
            // and put back.
            for (size_t j = 0; j < m; j++) {
                gsl_matrix_get_col(w.get(), Xr.get(), j);
                gsl_linalg_LU_svx(LUr.get(), pr.get(), w.get());
                gsl_matrix_set_col(Xr.get(), j, w.get());
            }
            Own<Gmat> AX(gsl_matrix_alloc(n, m));
            gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, A.get(), X.get(), 0.0, AX.get());
            // The allowed error scales with the spread of the solution. The added 1 keeps it above
            // zero when there is no spread, as with the single element of n = 1, m = 1.
            double xmax = gsl_matrix_max(X.get()) - gsl_matrix_min(X.get()) + 1.0;
            for (size_t k = 0; k < n * m; k++) {
                EXPECT_NEAR(X->data[k], Xr->data[k], 16.0 * n * DBL_EPSILON * xmax);
                // Multiplying back by the original A checks the solution without relying on GSL's
                // solver. The bound is four times wider than the one above, as the product adds
                // rounding of its own.
                EXPECT_NEAR(AX->data[k], B0->data[k], 64.0 * n * DBL_EPSILON * xmax);
            }
        }
    }
}

/* The engine's two uses of a factor: column solves (the update with data) and the right
 * inverse-product (the M-step). */
TEST(MygslLU, SingularMatrixGivesNonFiniteValuesWithoutStopping)
{
    // The second row is half the first, so elimination leaves 1.5 - 0.5 x 3.0 = 0 exactly as the
    // last pivot.
    Own<Gmat> S = mat(2, 2, {1.5, 3.0, 0.75, 1.5}), LU = copy_of(S.get());
    Own<gsl_permutation> p(gsl_permutation_calloc(2));
    Own<Gmat> B = mat(2, 1, {2.385, -1.25}), A = mat(1, 2, {0.5, 4.125});
    int sign;
    mygsl_LU_decomp(LU.get(), p.get(), &sign);
    mygsl_LU_solve_cols(LU.get(), p.get(), B.get());
    mygsl_A_prod_invB(A.get(), S.get(), LU.get(), p.get());
    // Forward substitution gives -1.25 - 0.5 x 2.385 = -2.4425, which is then divided by the zero
    // pivot.
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(B.get(), 1, 0)));
    // Here the numerator over the zero pivot is 4.125 - 3.0 x (0.5 / 1.5) = 3.125, so the quotient
    // is not finite either.
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(A.get(), 0, 1)));
}

TEST(MygslLUDeathTest, RefusesShapesThatDoNotFit)
{
    Own<Gmat> A = mat(2, 3, {1, 2, 3, 4, 5, 6}), S3(gsl_matrix_calloc(3, 3)), LU2(gsl_matrix_calloc(2, 2));
    Own<gsl_permutation> p2(gsl_permutation_calloc(2)), p3(gsl_permutation_calloc(3));
    int s;
    // A has 2 rows and 3 columns, so it is not square. The pattern is anchored at both ends, so it
    // covers the whole message, including the source file and a line number of any value.
    EXPECT_EXIT(mygsl_LU_decomp(A.get(), p2.get(), &s), testing::ExitedWithCode(1),
                "^precondition failed: Gmat_get_ncol\\(A\\) == n \\(numeric/lu.cpp:[0-9]+\\)\n$");
    EXPECT_EXIT(mygsl_LU_decomp(S3.get(), p2.get(), &s), testing::ExitedWithCode(1),
                "precondition failed: static_cast<int>\\(p->size\\) == n");
    // LU2 stands in for the left-hand matrix as well: its 2 columns do not fit the 3 x 3 divisor,
    // and the message shows that this check is the one that stops the call.
    EXPECT_EXIT(mygsl_A_prod_invB(LU2.get(), S3.get(), LU2.get(), p3.get()), testing::ExitedWithCode(1),
                "precondition failed: Gmat_get_ncol\\(A\\) == n");
    EXPECT_EXIT(mygsl_LU_solve_cols(LU2.get(), p2.get(), S3.get()), testing::ExitedWithCode(1),
                "precondition failed: Gmat_get_nrow\\(B\\) == n");
}

}  // namespace
