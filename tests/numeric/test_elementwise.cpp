/* Products with diagonals, the diagonal of a square matrix and the element-wise vector
 * operations, with the preconditions that stop them. */
#include "numeric/elementwise.h"

#include <cfloat>
#include <cmath>

#include <gtest/gtest.h>

#include "numeric/dims.h"
#include "tests/numeric/builders.h"

namespace {

TEST(MygslDiagonalProducts, ScaleRowsOrColumns)
{
    Own<Gvec> d = vec({2.5, -0.4});
    Own<Gmat> B = mat(2, 2, {1.1, 2.2, 3.3, 4.4});
    mygsl_diagA_prod_B(d.get(), B.get());
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 0, 1), 2.2 * 2.5);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 1, 0), 3.3 * -0.4);
    mygsl_inv_diagA_prod_B(d.get(), B.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 0), 3.3, 4 * DBL_EPSILON);
    mygsl_A_prod_diagB(B.get(), d.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 1), 4.4 * -0.4, 8 * DBL_EPSILON);
    mygsl_A_prod_inv_diagB(B.get(), d.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 1), 4.4, 8 * DBL_EPSILON);

    Own<Gvec> z = vec({0.0, 1.0});
    mygsl_inv_diagA_prod_B(z.get(), B.get());
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(B.get(), 0, 0))) << "a zero divisor is not trapped";

    Own<Gmat> A = mat(2, 2, {9, 9, 9, 9});
    mygsl_diag_memcpy(A.get(), d.get());
    EXPECT_EQ(gsl_matrix_get(A.get(), 0, 1), 0.0);
    EXPECT_EQ(gsl_matrix_get(A.get(), 1, 1), -0.4);
    mygsl_add_const_to_diags(A.get(), 1.5);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(A.get(), 0, 0), 4.0);
    EXPECT_EQ(gsl_matrix_get(A.get(), 1, 0), 0.0);
    mygsl_matrix_set_diag_all(A.get(), 2.385);
    EXPECT_EQ(gsl_matrix_get(A.get(), 1, 1), 2.385);
    EXPECT_EQ(gsl_matrix_get(A.get(), 0, 1), 0.0);
}

TEST(MygslVectorOps, ElementwiseAndReductions)
{
    Own<Gvec> v = vec({2.25, -1.0, 0.5});
    mygsl_vector_sqrt(v.get());
    EXPECT_EQ(gsl_vector_get(v.get(), 0), 1.5);
    EXPECT_TRUE(std::isnan(gsl_vector_get(v.get(), 1)));
    Own<Gvec> q = vec({1.5, -3.0});
    mygsl_vector_quad(q.get());
    EXPECT_EQ(gsl_vector_get(q.get(), 1), 9.0);
    Own<Gvec> s = vec({1e16, 1.0, -1e16});
    EXPECT_EQ(mygsl_vector_sum(s.get()), (1e16 + 1.0) - 1e16) << "summed in index order";
    mygsl_vector_const_div(q.get(), 4.0);
    EXPECT_EQ(gsl_vector_get(q.get(), 1), 2.25);
    EXPECT_DOUBLE_EQ(mygsl_tx_prod_y(vec({1.5, 2.0}).get(), vec({-2.0, 0.25}).get()), -2.5);
}

TEST(MygslElementwiseDeathTest, PreconditionsStopBeforeAnyChange)
{
    Own<Gvec> v = vec({1.0, 2.0});
    EXPECT_EXIT(mygsl_vector_const_div(v.get(), 0.0), testing::ExitedWithCode(1),
                "^precondition failed: cst != 0.0 \\(numeric/elementwise.cpp:[0-9]+\\)\n$");
    Own<Gmat> A = mat(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EXIT(mygsl_diag_memcpy(A.get(), v.get()), testing::ExitedWithCode(1), "Gmat_get_nrow\\(A\\) == Gmat_get_ncol\\(A\\)");
    EXPECT_EXIT(mygsl_A_prod_diagB(A.get(), v.get()), testing::ExitedWithCode(1), "Gmat_get_ncol\\(A\\) == Gdiag_get_dim\\(B\\)");
    EXPECT_EXIT(Gvec_get_dim(nullptr), testing::ExitedWithCode(1), "x != nullptr");
}

}  // namespace
