/* Arrays of equally sized matrices and vectors. */
#include "numeric/arrays.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

TEST(MygslArrays, AllocateZeroAndFree)
{
    Gmat **Ms = mygsl_matrix_array_alloc(3, 2, 4);
    gsl_matrix_set(Ms[2], 1, 3, 7.5);
    mygsl_matrix_array_set_zero(Ms, 3);
    EXPECT_TRUE(gsl_matrix_isnull(Ms[2]));
    EXPECT_EQ(Ms[1]->size2, 4u);
    mygsl_matrix_array_free(Ms, 3);
    Gvec **vs = mygsl_vector_array_alloc(2, 5);
    gsl_vector_set(vs[0], 4, 1.0);
    mygsl_vector_array_set_zero(vs, 2);
    EXPECT_TRUE(gsl_vector_isnull(vs[0]));
    mygsl_vector_array_free(vs, 2);
    mygsl_matrix_array_free(static_cast<Gmat **>(calloc(1, sizeof(Gmat *))), 0);
}

TEST(MygslArraysDeathTest, RefuseMissingArraysAndCounts)
{
    EXPECT_EXIT(mygsl_matrix_array_set_zero(nullptr, 1), testing::ExitedWithCode(1), "Ms != nullptr");
    EXPECT_EXIT(mygsl_vector_array_alloc(0, 3), testing::ExitedWithCode(1), "precondition failed: n > 0");
}

}  // namespace
