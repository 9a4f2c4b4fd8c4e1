/* The part overloads of the records' field lists on views whose storage is not contiguous: a
 * submatrix (row stride above its width) and a strided vector. Packing must follow the view, not
 * the storage, and unpacking must touch nothing outside it. */
#include "numeric/parts.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/numeric/builders.h"

namespace {

TEST(MygslPart, PackFollowsTheViewAndUnpackWritesOnlyIntoIt)
{
    Own<Gmat> big = random_square(6, 2385);
    gsl_matrix_view sub = gsl_matrix_submatrix(big.get(), 1, 2, 3, 4);
    gsl_vector_view col = gsl_matrix_column(big.get(), 5);
    const Gmat *S = &sub.matrix;
    const Gvec *c = &col.vector;
    ASSERT_EQ(mygsl_part_nrow(S), 3u);
    ASSERT_EQ(mygsl_part_ncol(S), 4u);
    ASSERT_EQ(mygsl_part_ncol(c), 1u);

    std::vector<double> buf(12 + 6 + 1, -7.25);
    double *end = mygsl_part_pack(c, mygsl_part_pack(S, buf.data()));
    EXPECT_EQ(end, buf.data() + 18);
    EXPECT_EQ(buf[18], -7.25) << "nothing written past the parts";
    for (size_t i = 0; i < 3; i++)
        for (size_t j = 0; j < 4; j++) EXPECT_EQ(buf[i * 4 + j], gsl_matrix_get(S, i, j));
    for (size_t i = 0; i < 6; i++) EXPECT_EQ(buf[12 + i], gsl_vector_get(c, i));

    /* Into a zero matrix of the same storage shape: the views get the values back exactly, the
     * rest of the storage stays zero. */
    Own<Gmat> back(gsl_matrix_calloc(6, 6));
    gsl_matrix_view bsub = gsl_matrix_submatrix(back.get(), 1, 2, 3, 4);
    const double *bend = mygsl_part_unpack(&bsub.matrix, buf.data());
    EXPECT_EQ(bend, buf.data() + 12);
    for (size_t i = 0; i < 6; i++)
        for (size_t j = 0; j < 6; j++) {
            bool inside = i >= 1 && i < 4 && j >= 2 && j < 6;
            double want = inside ? gsl_matrix_get(big.get(), i, j) : 0.0;
            EXPECT_EQ(memcmp(gsl_matrix_ptr(back.get(), i, j), &want, sizeof want), 0) << i << "," << j;
        }
    Own<Gmat> back2(gsl_matrix_calloc(6, 6));
    gsl_vector_view bcol = gsl_matrix_column(back2.get(), 5);
    mygsl_part_unpack(&bcol.vector, buf.data() + 12);
    for (size_t i = 0; i < 6; i++) {
        EXPECT_EQ(gsl_matrix_get(back2.get(), i, 5), gsl_matrix_get(big.get(), i, 5));
        EXPECT_EQ(gsl_matrix_get(back2.get(), i, 4), 0.0);
    }
}

}  // namespace
