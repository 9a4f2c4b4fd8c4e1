/* The batched positive definite solves against GSL's Cholesky solve, lane by lane, and their
 * independence of the lane and of the neighbours, a failing lane included. */
#include "numeric/spd_lanes.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "numeric/types.h"
#include "util/own.h"

namespace {

constexpr size_t W = MYGSL_LANES;

/* A random K x K positive definite matrix B B' + K I and a right-hand side. */
void random_system(gsl_rng *r, size_t K, Gmat *A, double *b)
{
    Own<Gmat> B(gsl_matrix_alloc(K, K));
    for (size_t e = 0; e < K * K; e++) B->data[e] = gsl_rng_uniform(r) - 0.5;
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, B.get(), B.get(), 0.0, A);
    for (size_t i = 0; i < K; i++) *gsl_matrix_ptr(A, i, i) += static_cast<double>(K);
    for (size_t i = 0; i < K; i++) b[i] = gsl_rng_uniform(r) - 0.5;
}

void put_lane(std::vector<double> &Ab, std::vector<double> &xb, size_t w, const Gmat *A, const double *b)
{
    size_t K = A->size1;
    for (size_t a = 0; a < K; a++) {
        for (size_t c = 0; c <= a; c++) Ab[mygsl_packed(a, c) * W + w] = gsl_matrix_get(A, a, c);
        xb[a * W + w] = b[a];
    }
}

TEST(MygslLanesSpdSolve, EveryLaneMatchesGslCholesky)
{
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    for (size_t K : {1, 2, 3, 10, 17}) {
        SCOPED_TRACE(K);
        std::vector<double> Ab(mygsl_packed_size(K) * W), xb(K * W), work(mygsl_lanes_work_size(K));
        std::vector<Own<Gmat>> As;
        std::vector<std::vector<double>> bs;
        for (size_t w = 0; w < W; w++) {
            As.emplace_back(gsl_matrix_alloc(K, K));
            bs.emplace_back(K);
            random_system(r.get(), K, As.back().get(), bs.back().data());
            put_lane(Ab, xb, w, As.back().get(), bs.back().data());
        }
        int ok[W];
        mygsl_lanes_spd_solve(Ab.data(), work.data(), xb.data(), ok, K);
        for (size_t w = 0; w < W; w++) {
            EXPECT_EQ(ok[w], 1);
            Own<Gmat> L(gsl_matrix_alloc(K, K));
            gsl_matrix_memcpy(L.get(), As[w].get());
            gsl_linalg_cholesky_decomp1(L.get());
            Own<Gvec> x(gsl_vector_alloc(K));
            gsl_vector_view b = gsl_vector_view_array(bs[w].data(), K);
            gsl_linalg_cholesky_solve(L.get(), &b.vector, x.get());
            for (size_t i = 0; i < K; i++)
                EXPECT_NEAR(xb[i * W + w], gsl_vector_get(x.get(), i), 64 * K * DBL_EPSILON) << "lane " << w;
        }
    }
}

TEST(MygslLanesSpdSolve, LaneResultsDependOnTheirSystemAloneAndAFailureStaysInItsLane)
{
    const size_t K = 6;
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    std::vector<Own<Gmat>> As;
    std::vector<std::vector<double>> bs;
    for (size_t w = 0; w < 2 * W; w++) {
        As.emplace_back(gsl_matrix_alloc(K, K));
        bs.emplace_back(K);
        random_system(r.get(), K, As.back().get(), bs.back().data());
    }
    /* system 3 is indefinite: a negative pivot in its fourth column */
    gsl_matrix_set(As[3].get(), 3, 3, -50.0);
    auto solve = [&](size_t off, std::vector<double> &xb, int *ok) {
        std::vector<double> Ab(mygsl_packed_size(K) * W), work(mygsl_lanes_work_size(K));
        xb.assign(K * W, 0.0);
        for (size_t w = 0; w < W; w++) put_lane(Ab, xb, w, As[(w + off) % (2 * W)].get(), bs[(w + off) % (2 * W)].data());
        mygsl_lanes_spd_solve(Ab.data(), work.data(), xb.data(), ok, K);
    };
    std::vector<double> x0, x5;
    int ok0[W], ok5[W];
    solve(0, x0, ok0);
    solve(5, x5, ok5); /* lane w holds system w + 5, among other neighbours */
    for (size_t w = 0; w < W; w++) EXPECT_EQ(ok0[w], w == 3 ? 0 : 1) << "lane " << w;
    for (size_t w = 5; w < W; w++) {
        EXPECT_EQ(ok5[w - 5], ok0[w]);
        for (size_t i = 0; i < K; i++) {
            EXPECT_TRUE(std::isfinite(x0[i * W + w]));
            if (ok0[w]) {
                EXPECT_EQ(std::memcmp(&x0[i * W + w], &x5[i * W + w - 5], sizeof(double)), 0) << "system " << w;
            }
        }
    }
}

} // namespace
