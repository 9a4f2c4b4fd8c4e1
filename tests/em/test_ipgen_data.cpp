#include "em/ipgen_data.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include "numeric/blas_threads.h"
#include "tests/common/testutil.h"
#include "util/own.h"
#include "util/util.h"

namespace {

/* A generator of K states with mu0 0.45 and sd0 1.7; nothing is drawn from its source. The BLAS
 * on this thread, as in the programs. */
Own<IPgen> generator(int K)
{
    mygsl_blas_single_threaded();
    IPgenOpts o{K, 0.137, 0.83, 0.21, 0.87, 0.45, 1.7};
    gsl_rng *r = gsl_rng_alloc(gsl_rng_mt19937);
    return Own<IPgen>(IPgen_new(&o, r));
}

/* A data file of N genes and nrep replicates at the given times: y = H0 x + noise with K0 states
 * x+ = F0 x + N(0, I) and noise of sd noise, H0 and F0 drawn; cells (gene, column) of missing NA. */
std::string data_text(int N, int K0, int nrep, const std::vector<int> &times, double noise, unsigned long seed,
                      const std::vector<std::pair<int, int>> &missing = {})
{
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), seed);
    std::vector<double> H(static_cast<size_t>(N * K0)), F(static_cast<size_t>(K0 * K0), 0.0);
    for (double &h : H) h = gsl_ran_gaussian(r.get(), 1.0);
    for (int k = 0; k < K0; k++) F[static_cast<size_t>(k * K0 + k)] = 0.5 + 0.4 * gsl_rng_uniform(r.get());
    const int ntp = times.back(), ncol = nrep * static_cast<int>(times.size());
    std::vector<std::vector<double>> cols;
    for (int j = 0; j < nrep; j++) {
        std::vector<double> x(static_cast<size_t>(K0)), xn(x);
        for (double &v : x) v = gsl_ran_gaussian(r.get(), 1.0);
        for (int t = 1, c = 0; t <= ntp; t++) {
            if (c < static_cast<int>(times.size()) && times[static_cast<size_t>(c)] == t) {
                std::vector<double> y(static_cast<size_t>(N));
                for (int i = 0; i < N; i++) {
                    double s = gsl_ran_gaussian(r.get(), noise);
                    for (int k = 0; k < K0; k++) s += H[static_cast<size_t>(i * K0 + k)] * x[static_cast<size_t>(k)];
                    y[static_cast<size_t>(i)] = s;
                }
                cols.push_back(y);
                c++;
            }
            for (int k = 0; k < K0; k++) {
                xn[static_cast<size_t>(k)] = gsl_ran_gaussian(r.get(), 1.0);
                for (int l = 0; l < K0; l++) xn[static_cast<size_t>(k)] += F[static_cast<size_t>(k * K0 + l)] * x[static_cast<size_t>(l)];
            }
            x = xn;
        }
    }
    std::string s = "replicate", t = "time";
    for (int j = 0; j < nrep; j++)
        for (int tm : times) {
            s += "\trep" + std::to_string(j + 1);
            t += "\t" + std::to_string(tm);
        }
    std::string out = s + "\n" + t + "\n";
    for (int i = 0; i < N; i++) {
        out += "g" + std::to_string(i);
        for (int c = 0; c < ncol; c++) {
            bool miss = false;
            for (const auto &m : missing) miss = miss || (m.first == i && m.second == c);
            char buf[40];
            snprintf(buf, sizeof buf, "%.17g", cols[static_cast<size_t>(c)][static_cast<size_t>(i)]);
            out += std::string("\t") + (miss ? "NA" : buf);
        }
        out += "\n";
    }
    return out;
}

Own<TSdatA> read_data(const TempDir &d, const std::string &text)
{
    write_file(d.file("data.txt"), text);
    TSdatA_set_report_missing(FALSE);
    Own<TSdatA> Ys(TSdatA_read(d.file("data.txt").c_str()));
    TSdatA_set_report_missing(TRUE);
    return Ys;
}

double max_abs_diff(const Gmat *A, const Gmat *B)
{
    double m = 0.0;
    for (size_t i = 0; i < A->size1; i++)
        for (size_t j = 0; j < A->size2; j++) m = std::fmax(m, std::fabs(gsl_matrix_get(A, i, j) - gsl_matrix_get(B, i, j)));
    return m;
}

/* The inverse of the K x K matrix A. */
Own<Gmat> inverse(const Gmat *A)
{
    const size_t K = A->size1;
    Own<Gmat> LU(gsl_matrix_alloc(K, K)), inv(gsl_matrix_alloc(K, K));
    Own<gsl_permutation> p(gsl_permutation_alloc(K));
    int sign = 0;
    gsl_matrix_memcpy(LU.get(), A);
    gsl_linalg_LU_decomp(LU.get(), p.get(), &sign);
    gsl_linalg_LU_invert(LU.get(), p.get(), inv.get());
    return inv;
}

}  // namespace

/* On data without missing cells every part follows from H alone, computed here independently:
 * the states X = (H'H)^-1 H' Y, the least-squares F of consecutive states with a residual
 * covariance of exactly I, each gene's R its mean squared residual (or the floor), the residual
 * the sum of the eigenvalues of Y'Y past the K-th (the best rank-K fit), and the fixed parts as
 * a draw sets them. In a gap of a replicate's grid (times 1-4, 6, 7) the state is the linear
 * interpolation of those around it. */
TEST(IPgenSetFromData, StatesFollowTheModelOnEveryDataSet)
{
    TempDir d;
    struct Case {
        int N, K0, K, nrep;
        std::vector<int> times;
        double noise;
    };
    const Case cases[] = {{40, 3, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8}, 0.3},
                          {25, 4, 2, 2, {1, 2, 3, 4, 6, 7}, 0.7},
                          {30, 2, 5, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 0.05}};
    for (const Case &c : cases) {
        Own<TSdatA> Ys = read_data(d, data_text(c.N, c.K0, c.nrep, c.times, c.noise, 31 + c.K));
        Own<IPgen> g = generator(c.K);
        Own<MdlPrms> mp(MdlPrms_alloc(c.N, c.K));
        ASSERT_EQ(IPgen_set_from_data(mp.get(), g.get(), Ys.get()), TRUE) << c.K;
        const size_t N = static_cast<size_t>(c.N), K = static_cast<size_t>(c.K), T = Ys->mat->size2;
        const Gmat *H = MdlPrms_get_obs_mat(mp.get());
        Own<Gmat> HtH(gsl_matrix_alloc(K, K)), HtY(gsl_matrix_alloc(K, T)), X(gsl_matrix_alloc(K, T));
        gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, H, H, 0.0, HtH.get());
        gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, H, Ys->mat, 0.0, HtY.get());
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, inverse(HtH.get()).get(), HtY.get(), 0.0, X.get());

        /* the states at consecutive grid points within each replicate, a gap interpolated */
        std::vector<std::pair<std::vector<double>, std::vector<double>>> pairs;
        const size_t nt = c.times.size();
        for (size_t j = 0; j < static_cast<size_t>(c.nrep); j++)
            for (size_t k = 0; k + 1 < nt; k++) {
                const int gap = c.times[k + 1] - c.times[k];
                auto at = [&](int s) {
                    std::vector<double> x(K);
                    for (size_t a = 0; a < K; a++)
                        x[a] = (1.0 - s / static_cast<double>(gap)) * gsl_matrix_get(X.get(), a, j * nt + k) +
                               s / static_cast<double>(gap) * gsl_matrix_get(X.get(), a, j * nt + k + 1);
                    return x;
                };
                for (int s = 1; s <= gap; s++) pairs.push_back({at(s - 1), at(s)});
            }
        Own<Gmat> Sxx(gsl_matrix_calloc(K, K)), Sxy(gsl_matrix_calloc(K, K)), F(gsl_matrix_alloc(K, K));
        for (const auto &p : pairs)
            for (size_t a = 0; a < K; a++)
                for (size_t b = 0; b < K; b++) {
                    *gsl_matrix_ptr(Sxx.get(), a, b) += p.first[a] * p.first[b];
                    *gsl_matrix_ptr(Sxy.get(), a, b) += p.second[a] * p.first[b];
                }
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Sxy.get(), inverse(Sxx.get()).get(), 0.0, F.get());
        const double tol = 1e-8;
        EXPECT_LT(max_abs_diff(F.get(), MdlPrms_get_sys_mat(mp.get())), tol) << c.K;
        Own<Gmat> Q(gsl_matrix_calloc(K, K));
        for (const auto &p : pairs) {
            std::vector<double> e(K);
            for (size_t a = 0; a < K; a++) {
                e[a] = p.second[a];
                for (size_t b = 0; b < K; b++) e[a] -= gsl_matrix_get(F.get(), a, b) * p.first[b];
            }
            for (size_t a = 0; a < K; a++)
                for (size_t b = 0; b < K; b++) *gsl_matrix_ptr(Q.get(), a, b) += e[a] * e[b] / static_cast<double>(pairs.size());
        }
        Own<Gmat> I(gsl_matrix_alloc(K, K));
        gsl_matrix_set_identity(I.get());
        EXPECT_LT(max_abs_diff(Q.get(), I.get()), tol) << c.K;

        /* residual per gene and in all against the singular values of Y */
        Own<Gmat> E(gsl_matrix_alloc(N, T));
        gsl_matrix_memcpy(E.get(), Ys->mat);
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, -1.0, H, X.get(), 1.0, E.get());
        double rss = 0.0;
        for (size_t i = 0; i < N; i++) {
            double ri = 0.0, s = 0.0, ss = 0.0;
            for (size_t t = 0; t < T; t++) {
                ri += gsl_matrix_get(E.get(), i, t) * gsl_matrix_get(E.get(), i, t);
                s += gsl_matrix_get(Ys->mat, i, t);
                ss += gsl_matrix_get(Ys->mat, i, t) * gsl_matrix_get(Ys->mat, i, t);
            }
            rss += ri;
            const double var = ss / T - (s / T) * (s / T), want = std::fmax(ri / T, 1e-3 * var);
            EXPECT_NEAR(gsl_vector_get(MdlPrms_get_obs_noise(mp.get()), i), want, 1e-9 * var) << c.K << " gene " << i;
        }
        Own<Gmat> A(gsl_matrix_alloc(N, T)), Vs(gsl_matrix_alloc(T, T));
        Own<Gvec> sv(gsl_vector_alloc(T)), work(gsl_vector_alloc(T));
        gsl_matrix_memcpy(A.get(), Ys->mat);
        gsl_linalg_SV_decomp(A.get(), Vs.get(), sv.get(), work.get());
        double tail = 0.0, all = 0.0;
        for (size_t k = 0; k < T; k++) {
            const double s2 = gsl_vector_get(sv.get(), k) * gsl_vector_get(sv.get(), k);
            all += s2;
            if (k >= K) tail += s2;
        }
        EXPECT_NEAR(rss, tail, 1e-9 * all) << c.K;

        for (size_t k = 0; k < K; k++) {
            EXPECT_EQ(gsl_vector_get(MdlPrms_get_inie(mp.get()), k), 0.45);
            EXPECT_EQ(gsl_vector_get(MdlPrms_get_sys_noise(mp.get()), k), 1.0);
            for (size_t l = 0; l < K; l++)
                EXPECT_EQ(gsl_matrix_get(MdlPrms_get_iniv(mp.get()), k, l), k == l ? 1.7 * 1.7 : 0.0);
        }
    }
}

/* A missing cell is taken as its gene's mean of observed values for the components, and left out
 * of its gene's R: H and F are those of the data with that mean written in the cell, and R is the
 * mean squared residual of the observed cells alone. */
TEST(IPgenSetFromData, MissingCellTakesItsGenesMean)
{
    TempDir d;
    const std::vector<int> times = {1, 2, 3, 4, 5, 6, 7};
    const std::vector<std::pair<int, int>> missing = {{3, 2}, {3, 9}, {7, 12}};
    const int N = 20, K = 3;
    Own<TSdatA> With = read_data(d, data_text(N, K, 2, times, 0.4, 77, missing));
    /* the same text with each missing cell replaced by its gene's mean of the others */
    Own<TSdatA> Full = read_data(d, data_text(N, K, 2, times, 0.4, 77));
    for (int gene : {3, 7}) {
        double s = 0.0;
        int n = 0;
        for (int c = 0; c < 14; c++) {
            bool miss = false;
            for (const auto &m : missing) miss = miss || (m.first == gene && m.second == c);
            if (!miss) {
                s += gsl_matrix_get(Full->mat, static_cast<size_t>(gene), static_cast<size_t>(c));
                n++;
            }
        }
        for (const auto &m : missing)
            if (m.first == gene) gsl_matrix_set(Full->mat, static_cast<size_t>(gene), static_cast<size_t>(m.second), s / n);
    }
    Own<IPgen> g = generator(K);
    Own<MdlPrms> a(MdlPrms_alloc(N, K)), b(MdlPrms_alloc(N, K));
    ASSERT_EQ(IPgen_set_from_data(a.get(), g.get(), With.get()), TRUE);
    ASSERT_EQ(IPgen_set_from_data(b.get(), g.get(), Full.get()), TRUE);
    EXPECT_LT(max_abs_diff(MdlPrms_get_obs_mat(a.get()), MdlPrms_get_obs_mat(b.get())), 1e-10);
    EXPECT_LT(max_abs_diff(MdlPrms_get_sys_mat(a.get()), MdlPrms_get_sys_mat(b.get())), 1e-10);
    /* the genes without missing cells keep their R; those with them differ: fewer cells */
    for (int i = 0; i < N; i++) {
        const double ra = gsl_vector_get(MdlPrms_get_obs_noise(a.get()), static_cast<size_t>(i));
        const double rb = gsl_vector_get(MdlPrms_get_obs_noise(b.get()), static_cast<size_t>(i));
        if (i == 3 || i == 7) {
            EXPECT_GT(ra, 0.0);
            EXPECT_NE(ra, rb) << i;
        } else {
            EXPECT_NEAR(ra, rb, 1e-10 * rb) << i;
        }
    }
}

/* Data that cannot give K states leave the model as it was: more states than sample columns,
 * genes that all follow one profile (one component for two states), and replicates of one time
 * point each (no two consecutive states). */
TEST(IPgenSetFromData, RefusesDataWithoutKStates)
{
    TempDir d;
    struct Case {
        const char *what;
        std::string text;
        int N, K;
    };
    std::string one_profile = "replicate\tr\tr\tr\tr\tr\ntime\t1\t2\t3\t4\t5\n";
    for (int i = 0; i < 6; i++) {
        one_profile += "g" + std::to_string(i);
        for (double v : {0.3, -1.2, 2.5, 0.7, -0.4}) one_profile += "\t" + std::to_string(v * (i + 1.5));
        one_profile += "\n";
    }
    const Case cases[] = {
        {"more states than columns", data_text(12, 2, 1, {1, 2, 3, 4}, 0.5, 3), 12, 5},
        {"one profile", one_profile, 6, 2},
        {"one time point each", data_text(12, 2, 3, {4}, 0.5, 4), 12, 2},
    };
    for (const Case &c : cases) {
        Own<TSdatA> Ys = read_data(d, c.text);
        Own<IPgen> g = generator(c.K);
        Own<MdlPrms> mp(MdlPrms_alloc(c.N, c.K)), before(MdlPrms_alloc(c.N, c.K));
        gsl_matrix_set_all(MdlPrms_get_obs_mat(mp.get()), 2.385);
        gsl_vector_set_all(MdlPrms_get_obs_noise(mp.get()), 0.61);
        MdlPrms_memcpy(before.get(), mp.get());
        EXPECT_EQ(IPgen_set_from_data(mp.get(), g.get(), Ys.get()), FALSE) << c.what;
        EXPECT_EQ(max_abs_diff(MdlPrms_get_obs_mat(mp.get()), MdlPrms_get_obs_mat(before.get())), 0.0) << c.what;
        EXPECT_EQ(gsl_vector_get(MdlPrms_get_obs_noise(mp.get()), 0), 0.61) << c.what;
    }
}

/* Fewer pairs of consecutive states than twice K (one replicate of four time points, K = 4):
 * the sums get the added diagonal and the start is still made, every part finite and R above 0,
 * its F a ridge estimate that shrinks the states' least-squares F. */
TEST(IPgenSetFromData, FewPairsGiveARidgeStart)
{
    TempDir d;
    const int N = 15, K = 4;
    Own<TSdatA> Ys = read_data(d, data_text(N, K, 1, {1, 2, 3, 4, 5}, 0.2, 9));
    Own<IPgen> g = generator(K);
    Own<MdlPrms> mp(MdlPrms_alloc(N, K));
    ASSERT_EQ(IPgen_set_from_data(mp.get(), g.get(), Ys.get()), TRUE);
    for (int i = 0; i < N; i++) {
        const double r = gsl_vector_get(MdlPrms_get_obs_noise(mp.get()), static_cast<size_t>(i));
        EXPECT_TRUE(std::isfinite(r) && r > 0.0) << i;
        for (int k = 0; k < K; k++)
            EXPECT_TRUE(std::isfinite(gsl_matrix_get(MdlPrms_get_obs_mat(mp.get()), static_cast<size_t>(i), static_cast<size_t>(k))));
    }
    double fro = 0.0;
    for (int a = 0; a < K; a++)
        for (int b = 0; b < K; b++) {
            const double f = gsl_matrix_get(MdlPrms_get_sys_mat(mp.get()), static_cast<size_t>(a), static_cast<size_t>(b));
            EXPECT_TRUE(std::isfinite(f));
            fro += f * f;
        }
    /* four pairs fit exactly by some F of four states; the ridge keeps F bounded */
    EXPECT_GT(fro, 0.0);
    EXPECT_LT(fro, 100.0 * K);
}
