#include "numeric/gsl_myext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "tests/common/testutil.h"

namespace {

struct MatDeleter {
    void operator()(Gmat *m) const { gsl_matrix_free(m); }
};
struct VecDeleter {
    void operator()(Gvec *v) const { gsl_vector_free(v); }
};
struct PermDeleter {
    void operator()(gsl_permutation *p) const { gsl_permutation_free(p); }
};
using MatPtr = std::unique_ptr<Gmat, MatDeleter>;
using VecPtr = std::unique_ptr<Gvec, VecDeleter>;
using PermPtr = std::unique_ptr<gsl_permutation, PermDeleter>;

MatPtr mat(size_t r, size_t c, std::initializer_list<double> v)
{
    MatPtr m(gsl_matrix_calloc(r, c));
    size_t k = 0;
    for (double x : v) {
        m->data[(k / c) * m->tda + k % c] = x;
        k++;
    }
    return m;
}

VecPtr vec(std::initializer_list<double> v)
{
    VecPtr x(gsl_vector_calloc(v.size()));
    size_t k = 0;
    for (double e : v) gsl_vector_set(x.get(), k++, e);
    return x;
}

/* The 4x4 non-symmetric, well-conditioned matrix of the inverse identities. */
MatPtr nonsym4()
{
    return mat(4, 4, {4.385, -1.27, 0.53, 2.11, 0.91, 3.742, -0.66, 0.18, -1.35, 0.47, 5.023, -0.89, 0.62, -2.04, 1.15, 3.318});
}

TEST(MygslLUInv, MatchesWorkedValueAndIdentity)
{
    MatPtr A = mat(2, 2, {4, 7, 2, 6}), iA(gsl_matrix_calloc(2, 2)), LU(gsl_matrix_calloc(2, 2));
    PermPtr p(gsl_permutation_calloc(2));
    EXPECT_EQ(mygsl_LU_inv(iA.get(), A.get(), LU.get(), p.get()), 0);
    const double want[4] = {0.6, -0.7, -0.2, 0.4};
    for (int k = 0; k < 4; k++) EXPECT_NEAR(iA->data[k], want[k], 4 * DBL_EPSILON);

    MatPtr B = nonsym4(), iB(gsl_matrix_calloc(4, 4)), LU4(gsl_matrix_calloc(4, 4)), P(gsl_matrix_calloc(4, 4));
    PermPtr p4(gsl_permutation_calloc(4));
    mygsl_LU_inv(iB.get(), B.get(), LU4.get(), p4.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, B.get(), iB.get(), 0.0, P.get());
    for (size_t i = 0; i < 4; i++)
        for (size_t j = 0; j < 4; j++) EXPECT_NEAR(gsl_matrix_get(P.get(), i, j), i == j, 64 * DBL_EPSILON);
    EXPECT_TRUE(gsl_matrix_equal(B.get(), nonsym4().get())) << "A is unchanged";
}

TEST(MygslInverseProducts, DivideFromTheCorrectSide)
{
    MatPtr LU(gsl_matrix_calloc(2, 2));
    PermPtr p(gsl_permutation_calloc(2));
    VecPtr w(gsl_vector_calloc(2));
    MatPtr A = mat(2, 2, {2, 0, 0, 4}), B = mat(2, 1, {2, 4});
    mygsl_invA_prod_B(A.get(), B.get(), LU.get(), p.get(), w.get());
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 1, 0), 1.0);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(LU.get(), 1, 1), 4.0) << "LU holds the factors of A";

    MatPtr R = mat(1, 2, {1, 2}), U = mat(2, 2, {1, 1, 0, 1});
    mygsl_A_prod_invB(R.get(), U.get(), LU.get(), p.get(), w.get());
    EXPECT_DOUBLE_EQ(gsl_matrix_get(R.get(), 0, 0), 1.0);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(R.get(), 0, 1), 1.0);

    /* On the 4x4: (A^-1 B) and (B A^-1) against products with the explicit inverse. */
    MatPtr M = nonsym4(), iM(gsl_matrix_calloc(4, 4)), LU4(gsl_matrix_calloc(4, 4));
    PermPtr p4(gsl_permutation_calloc(4));
    VecPtr w4(gsl_vector_calloc(4));
    mygsl_LU_inv(iM.get(), M.get(), LU4.get(), p4.get());
    MatPtr X = mat(4, 3, {0.3, -1.2, 2.2, 1.7, 0.05, -0.4, -2.6, 0.9, 1.1, 0.75, 3.1, -0.2});
    MatPtr Y = mat(3, 4, {0.3, -1.2, 2.2, 1.7, 0.05, -0.4, -2.6, 0.9, 1.1, 0.75, 3.1, -0.2});
    MatPtr wantX(gsl_matrix_calloc(4, 3)), wantY(gsl_matrix_calloc(3, 4));
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, iM.get(), X.get(), 0.0, wantX.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Y.get(), iM.get(), 0.0, wantY.get());
    mygsl_invA_prod_B(M.get(), X.get(), LU4.get(), p4.get(), w4.get());
    mygsl_A_prod_invB(Y.get(), M.get(), LU4.get(), p4.get(), w4.get());
    for (size_t k = 0; k < 12; k++) {
        EXPECT_NEAR(X->data[k], wantX->data[k], 64 * DBL_EPSILON);
        EXPECT_NEAR(Y->data[k], wantY->data[k], 64 * DBL_EPSILON);
    }
}

TEST(MygslDiagonalProducts, ScaleRowsOrColumns)
{
    VecPtr d = vec({2.5, -0.4});
    MatPtr B = mat(2, 2, {1.1, 2.2, 3.3, 4.4});
    mygsl_diagA_prod_B(d.get(), B.get());
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 0, 1), 2.2 * 2.5);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(B.get(), 1, 0), 3.3 * -0.4);
    mygsl_inv_diagA_prod_B(d.get(), B.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 0), 3.3, 4 * DBL_EPSILON);
    mygsl_A_prod_diagB(B.get(), d.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 1), 4.4 * -0.4, 8 * DBL_EPSILON);
    mygsl_A_prod_inv_diagB(B.get(), d.get());
    EXPECT_NEAR(gsl_matrix_get(B.get(), 1, 1), 4.4, 8 * DBL_EPSILON);

    VecPtr z = vec({0.0, 1.0});
    mygsl_inv_diagA_prod_B(z.get(), B.get());
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(B.get(), 0, 0))) << "a zero divisor is not trapped";

    MatPtr A = mat(2, 2, {9, 9, 9, 9});
    mygsl_diag_memcpy(A.get(), d.get());
    EXPECT_EQ(gsl_matrix_get(A.get(), 0, 1), 0.0);
    EXPECT_EQ(gsl_matrix_get(A.get(), 1, 1), -0.4);
    mygsl_add_const_to_diags(A.get(), 1.5);
    EXPECT_DOUBLE_EQ(gsl_matrix_get(A.get(), 0, 0), 4.0);
    EXPECT_EQ(gsl_matrix_get(A.get(), 1, 0), 0.0);
}

TEST(MygslVectorOps, ElementwiseAndReductions)
{
    VecPtr v = vec({2.25, -1.0, 0.5});
    mygsl_vector_sqrt(v.get());
    EXPECT_EQ(gsl_vector_get(v.get(), 0), 1.5);
    EXPECT_TRUE(std::isnan(gsl_vector_get(v.get(), 1)));
    VecPtr q = vec({1.5, -3.0});
    mygsl_vector_quad(q.get());
    EXPECT_EQ(gsl_vector_get(q.get(), 1), 9.0);
    VecPtr s = vec({1e16, 1.0, -1e16});
    EXPECT_EQ(mygsl_vector_sum(s.get()), (1e16 + 1.0) - 1e16) << "summed in index order";
    mygsl_vector_const_div(q.get(), 4.0);
    EXPECT_EQ(gsl_vector_get(q.get(), 1), 2.25);
    EXPECT_DOUBLE_EQ(mygsl_tx_prod_y(vec({1.5, 2.0}).get(), vec({-2.0, 0.25}).get()), -2.5);
}

TEST(MygslDeathTest, PreconditionsStopBeforeAnyChange)
{
    VecPtr v = vec({1.0, 2.0});
    EXPECT_EXIT(mygsl_vector_const_div(v.get(), 0.0), testing::ExitedWithCode(1),
                "^precondition failed: cst != 0.0 \\(numeric/gsl_myext.cpp:[0-9]+\\)\n$");
    MatPtr A = mat(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EXIT(mygsl_diag_memcpy(A.get(), v.get()), testing::ExitedWithCode(1), "Gmat_get_nrow\\(A\\) == Gmat_get_ncol\\(A\\)");
    EXPECT_EXIT(mygsl_A_prod_diagB(A.get(), v.get()), testing::ExitedWithCode(1), "Gmat_get_ncol\\(A\\) == Gdiag_get_dim\\(B\\)");
    EXPECT_EXIT(Gvec_get_dim(nullptr), testing::ExitedWithCode(1), "x != nullptr");
    EXPECT_EXIT(mygsl_matrix_array_set_zero(nullptr, 1), testing::ExitedWithCode(1), "Ms != nullptr");
}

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

TEST(MygslFiles, WriteFormatAndReadBack)
{
    TempDir d;
    MatPtr m = mat(2, 2, {1, -0.5, 0.25, 2});
    mygsl_matrix_write(d.file("m.dat").c_str(), m.get());
    EXPECT_EQ(read_file(d.file("m.dat")), "1.000000000000000\t-0.500000000000000\n0.250000000000000\t2.000000000000000\n");
    VecPtr v = vec({3, -1, 0.1, 1e-20, -1e-20});
    mygsl_vector_write(d.file("v.dat").c_str(), v.get());
    EXPECT_EQ(read_file(d.file("v.dat")),
              "3.000000000000000\n-1.000000000000000\n0.100000000000000\n0.000000000000000\n-0.000000000000000\n");
    MatPtr col(gsl_matrix_calloc(5, 1));
    gsl_matrix_set_col(col.get(), 0, v.get());
    mygsl_matrix_write(d.file("c.dat").c_str(), col.get());
    EXPECT_EQ(read_file(d.file("c.dat")), read_file(d.file("v.dat"))) << "a vector file is the n x 1 matrix file";

    VecPtr back(mygsl_vector_read(d.file("v.dat").c_str()));
    ASSERT_EQ(back->size, 5u);
    EXPECT_TRUE(std::signbit(gsl_vector_get(back.get(), 4)));
    MatPtr asmat(mygsl_matrix_read(d.file("v.dat").c_str()));
    EXPECT_EQ(asmat->size1, 5u);
    EXPECT_EQ(asmat->size2, 1u);

    MatPtr r = mat(2, 3, {0.123456789012345678, -0.98765432109876543, 0.5, -1e-3, 0.3333333333333333, -0.7071067811865476});
    mygsl_matrix_write(d.file("r.dat").c_str(), r.get());
    std::string text = read_file(d.file("r.dat"));
    std::string crlf;
    for (char c : text) crlf += (c == '\n') ? std::string("\r\n") : std::string(1, c);
    write_file(d.file("crlf.dat"), crlf);
    for (const char *f : {"r.dat", "crlf.dat"}) {
        MatPtr rb(mygsl_matrix_read(d.file(f).c_str()));
        ASSERT_EQ(rb->size1, 2u);
        ASSERT_EQ(rb->size2, 3u);
        for (size_t k = 0; k < 6; k++) EXPECT_NEAR(rb->data[k], r->data[k], 1e-15) << f;
    }
}

TEST(MygslFilesDeathTest, MalformedFilesStop)
{
    TempDir d;
    write_file(d.file("two.dat"), "1.0\t2.0\n3.0\t4.0\n");
    EXPECT_EXIT(mygsl_vector_read(d.file("two.dat").c_str()), testing::ExitedWithCode(1),
                "precondition failed: Table_get_ncol\\(t\\) == 1");
    write_file(d.file("empty.dat"), "");
    EXPECT_EXIT(mygsl_matrix_read(d.file("empty.dat").c_str()), testing::ExitedWithCode(1), "t->nr > 0");
    write_file(d.file("tail.dat"), "1.0\t2.0\n3.0\t4.0\n\n");
    RunResult r = run_in_child([&] { gsl_matrix_free(mygsl_matrix_read(d.file("tail.dat").c_str())); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "The cloumn size of line 3 is different from preceding lines. Abort.\n");
}

TEST(MygslFilesDeathTest, CheckedReadersNameTheFileAndTheCell)
{
    struct Case {
        bool vector;
        std::string bytes, message; /* message after the quoted file name */
    };
    const std::vector<Case> cases = {
        {false, "", " holds no values."},
        {true, "\n\n", " holds no values."},
        {true, "1.0\t2.0\n3.0\t4.0\n", " has 2 values per line; it must hold one value per line."},
        {false, "1.5\t2\n3\tx\n", ", line 2, column 2: value \"x\" is not a decimal number."},
        {true, "0.25\n1.5abc\n", ", line 2, column 1: value \"1.5abc\" is not a decimal number."},
        {false, "nan\n", ", line 1, column 1: value \"nan\" is not a decimal number."},
        {true, "2\n-1e999\n", ", line 2, column 1: value \"-1e999\" is too large in magnitude to be a finite number."},
    };
    for (const Case &c : cases) {
        TempDir d;
        std::string fn = d.file("m.dat");
        write_file(fn, c.bytes);
        RunResult r = run_in_child([&] {
            if (c.vector) {
                gsl_vector_free(mygsl_vector_read_checked(fn.c_str()));
            } else {
                gsl_matrix_free(mygsl_matrix_read_checked(fn.c_str()));
            }
        });
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_EQ(r.err, std::string(c.vector ? "Vector" : "Matrix") + " file \"" + fn + "\"" + c.message + "\n")
            << c.bytes;
    }
    /* well-formed files read as the plain readers read them */
    TempDir d;
    write_file(d.file("ok.dat"), " 1.25\t-3e-2 \r\n0.5\t7\r\n");
    MatPtr m(mygsl_matrix_read_checked(d.file("ok.dat").c_str())), p(mygsl_matrix_read(d.file("ok.dat").c_str()));
    ASSERT_EQ(m->size1, 2u);
    ASSERT_EQ(m->size2, 2u);
    EXPECT_TRUE(gsl_matrix_equal(m.get(), p.get()));
    EXPECT_EQ(gsl_matrix_get(m.get(), 0, 1), -0.03);
}


/* An n x n matrix with entries uniform in (-2.5, 2.5) from the given seed. */
MatPtr random_square(size_t n, unsigned long seed)
{
    std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> r(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
    gsl_rng_set(r.get(), seed);
    MatPtr A(gsl_matrix_alloc(n, n));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) gsl_matrix_set(A.get(), i, j, 5.0 * gsl_rng_uniform(r.get()) - 2.5);
    return A;
}

MatPtr copy_of(const Gmat *A)
{
    MatPtr B(gsl_matrix_alloc(A->size1, A->size2));
    gsl_matrix_memcpy(B.get(), A);
    return B;
}

TEST(MygslLUDecomp, MatchesGslFactorPivotsAndReconstructsA)
{
    for (size_t n : {1, 2, 3, 7, 10, 20, 24}) {
        SCOPED_TRACE(n);
        MatPtr A = random_square(n, 40 + n), mine = copy_of(A.get()), ref = copy_of(A.get());
        PermPtr pm(gsl_permutation_alloc(n)), pr(gsl_permutation_alloc(n));
        int sm = 0, sr = 0;
        EXPECT_EQ(mygsl_LU_decomp(mine.get(), pm.get(), &sm), 0);
        gsl_linalg_LU_decomp(ref.get(), pr.get(), &sr);
        EXPECT_EQ(sm, sr);
        for (size_t i = 0; i < n; i++) EXPECT_EQ(pm->data[i], pr->data[i]) << "pivot row " << i;
        double tol = 8.0 * n * DBL_EPSILON * 2.5;
        for (size_t k = 0; k < n * n; k++) EXPECT_NEAR(mine->data[k], ref->data[k], tol) << "element " << k;
        /* (L U)(i, j) = A(p_i, j) */
        for (size_t i = 0; i < n; i++) {
            for (size_t j = 0; j < n; j++) {
                double s = 0.0;
                for (size_t k = 0; k <= std::min(i, j); k++)
                    s += (k == i ? 1.0 : gsl_matrix_get(mine.get(), i, k)) * gsl_matrix_get(mine.get(), k, j);
                EXPECT_NEAR(s, gsl_matrix_get(A.get(), pm->data[i], j), tol);
            }
        }
    }
}

TEST(MygslLUDecomp, MatchesGslOnZeroTinyAndNotANumberPivots)
{
    const double nan = std::nan("");
    for (std::initializer_list<double> a : {std::initializer_list<double>{0, 1.5, 0, 2.25}, {0, 0, 0, 0},
                                            {3.5, 7.0, 1.25, 2.5}, {1e-310, 1.0, 2.5e-310, 3.0},
                                            {nan, 1.0, 0.0, 3.0}, {0.0, 1.0, nan, 3.0}}) {
        MatPtr mine = mat(2, 2, a), ref = mat(2, 2, a);
        PermPtr pm(gsl_permutation_alloc(2)), pr(gsl_permutation_alloc(2));
        int sm = 0, sr = 0;
        EXPECT_EQ(mygsl_LU_decomp(mine.get(), pm.get(), &sm), gsl_linalg_LU_decomp(ref.get(), pr.get(), &sr));
        for (size_t k = 0; k < 4; k++) {
            if (std::isnan(ref->data[k])) {
                EXPECT_TRUE(std::isnan(mine->data[k])) << k;
            } else {
                EXPECT_EQ(mine->data[k], ref->data[k]) << k;
            }
        }
        EXPECT_EQ(sm, sr);
        EXPECT_EQ(pm->data[0], pr->data[0]);
    }
}

TEST(MygslLUSolveCols, MatchesGslColumnSolvesAndSolvesTheSystem)
{
    for (size_t n : {1, 6, 13}) {
        for (size_t m : {1, 4}) {
            SCOPED_TRACE(n * 100 + m);
            MatPtr A = random_square(n, 7 * n + m), LU = copy_of(A.get()), LUr = copy_of(A.get());
            MatPtr B = random_square(std::max(n, m), 99 + n);
            MatPtr X(gsl_matrix_alloc(n, m)), Xr(gsl_matrix_alloc(n, m));
            for (size_t i = 0; i < n; i++)
                for (size_t j = 0; j < m; j++) gsl_matrix_set(X.get(), i, j, gsl_matrix_get(B.get(), i, j));
            gsl_matrix_memcpy(Xr.get(), X.get());
            MatPtr B0 = copy_of(X.get());
            PermPtr p(gsl_permutation_alloc(n)), pr(gsl_permutation_alloc(n));
            int s;
            mygsl_LU_decomp(LU.get(), p.get(), &s);
            mygsl_LU_solve_cols(LU.get(), p.get(), X.get());
            gsl_linalg_LU_decomp(LUr.get(), pr.get(), &s);
            VecPtr w(gsl_vector_alloc(n));
            for (size_t j = 0; j < m; j++) {
                gsl_matrix_get_col(w.get(), Xr.get(), j);
                gsl_linalg_LU_svx(LUr.get(), pr.get(), w.get());
                gsl_matrix_set_col(Xr.get(), j, w.get());
            }
            MatPtr AX(gsl_matrix_alloc(n, m));
            gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, A.get(), X.get(), 0.0, AX.get());
            double xmax = gsl_matrix_max(X.get()) - gsl_matrix_min(X.get()) + 1.0;
            for (size_t k = 0; k < n * m; k++) {
                EXPECT_NEAR(X->data[k], Xr->data[k], 16.0 * n * DBL_EPSILON * xmax);
                EXPECT_NEAR(AX->data[k], B0->data[k], 64.0 * n * DBL_EPSILON * xmax);
            }
        }
    }
}

TEST(MygslInverseProducts, SingularMatrixGivesNonFiniteValuesWithoutStopping)
{
    MatPtr S = mat(2, 2, {1.5, 3.0, 0.75, 1.5}), LU(gsl_matrix_calloc(2, 2));
    PermPtr p(gsl_permutation_calloc(2));
    VecPtr w(gsl_vector_calloc(2));
    MatPtr B = mat(2, 1, {2.385, -1.25}), A = mat(1, 2, {0.5, 4.125});
    mygsl_invA_prod_B(S.get(), B.get(), LU.get(), p.get(), w.get());
    mygsl_A_prod_invB(A.get(), S.get(), LU.get(), p.get(), w.get());
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(B.get(), 1, 0)));
    EXPECT_FALSE(std::isfinite(gsl_matrix_get(A.get(), 0, 1)));
}


/* mygsl_format_f15 against snprintf's "%.15f" on the edges of its integer path, exact decimal ties
 * (odd multiples of 2^-16 and below, where round-half-even decides), their neighbours, and random
 * values of every magnitude and bit pattern. */
TEST(MygslFormatF15, EqualsPrintfForEveryKindOfDouble)
{
    auto expect_same = [](double x) {
        char want[400], got[MYGSL_F15_BUFSIZE];
        int nw = snprintf(want, sizeof want, "%.15f", x);
        int ng = mygsl_format_f15(got, x);
        EXPECT_EQ(std::string(got), std::string(want)) << std::hexfloat << x;
        EXPECT_EQ(ng, nw);
    };
    const double two64 = 18446744073709551616.0, two53 = 9007199254740992.0;
    for (double x : {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, 1e-15, 5e-16, 4.9999999999999998e-16, 1e-300,
                     -1e-20, DBL_MIN, -DBL_MIN, 4.9406564584124654e-324, DBL_MAX, -DBL_MAX, two53,
                     two53 + 2, two64, std::nextafter(two64, 0.0), -std::nextafter(two64, 0.0),
                     std::ldexp(1.0, -16), std::ldexp(3.0, -17), 0.1, 2.385, 123456789.987654321,
                     HUGE_VAL, -HUGE_VAL, std::nan("")})
        expect_same(x);
    std::unique_ptr<gsl_rng, void (*)(gsl_rng *)> r(gsl_rng_alloc(gsl_rng_mt19937), gsl_rng_free);
    gsl_rng_set(r.get(), 2385);
    for (int k = 0; k < 20000; k++) {
        uint64_t bits = (static_cast<uint64_t>(gsl_rng_get(r.get())) << 32) ^ gsl_rng_get(r.get());
        double x;
        memcpy(&x, &bits, sizeof x);
        expect_same(x);
        int e = static_cast<int>(gsl_rng_uniform_int(r.get(), 140)) - 75;
        double y = std::ldexp(gsl_rng_uniform(r.get()) + 0.5, e);
        expect_same(k % 2 == 0 ? y : -y);
        double t = std::ldexp(2.0 * static_cast<double>(gsl_rng_uniform_int(r.get(), 100000000)) + 1.0,
                              -16 - static_cast<int>(gsl_rng_uniform_int(r.get(), 40)));
        expect_same(t);
        expect_same(std::nextafter(t, 0.0));
        expect_same(-std::nextafter(t, 1.0));
        expect_same(std::round(y * 1e15) / 1e15);
    }
}

}  // namespace
