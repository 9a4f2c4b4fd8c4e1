/* The filter, smoother, lag-one step, statistics, update and data recovering, checked against a
 * textbook covariance-form Kalman filter and RTS smoother written here with dense N x N
 * innovation covariances, and against scalar and small closed forms. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include "engine/kalf.h"
#include "engine/stat.h"
#include "util/own.h"
#include "util/util.h"

namespace
{

using StatP = Own<Stat>;
using SuffP = Own<Suff>;
using MdlPrmsP = Own<MdlPrms>;
using TSdatP = Own<TSdat>;
using GmatP = Own<Gmat>;
using RngP = Own<gsl_rng>;

/* ---- a small dense matrix type for the reference computations ---- */

struct Mat {
    int r = 0, c = 0;
    std::vector<double> a;
    Mat() = default;
    Mat(int nr, int nc) : r(nr), c(nc), a(static_cast<size_t>(nr * nc), 0.0) {}
    double &operator()(int i, int j) { return a[static_cast<size_t>(i * c + j)]; }
    double operator()(int i, int j) const { return a[static_cast<size_t>(i * c + j)]; }
};

Mat eye(int n)
{
    Mat I(n, n);
    for (int i = 0; i < n; i++) I(i, i) = 1.0;
    return I;
}

Mat operator*(const Mat &A, const Mat &B)
{
    Mat C(A.r, B.c);
    for (int i = 0; i < A.r; i++)
        for (int j = 0; j < B.c; j++) {
            long double s = 0.0L;
            for (int k = 0; k < A.c; k++) s += static_cast<long double>(A(i, k)) * B(k, j);
            C(i, j) = static_cast<double>(s);
        }
    return C;
}

Mat operator+(const Mat &A, const Mat &B)
{
    Mat C = A;
    for (size_t k = 0; k < C.a.size(); k++) C.a[k] += B.a[k];
    return C;
}

Mat operator-(const Mat &A, const Mat &B)
{
    Mat C = A;
    for (size_t k = 0; k < C.a.size(); k++) C.a[k] -= B.a[k];
    return C;
}

Mat tr(const Mat &A)
{
    Mat T(A.c, A.r);
    for (int i = 0; i < A.r; i++)
        for (int j = 0; j < A.c; j++) T(j, i) = A(i, j);
    return T;
}

/* Gauss-Jordan inverse with partial pivoting; *lndet receives ln|det A|. */
Mat inv(const Mat &A, double *lndet = nullptr)
{
    int n = A.r;
    Mat W = A, I = eye(n);
    double ld = 0.0;
    for (int k = 0; k < n; k++) {
        int piv = k;
        for (int i = k + 1; i < n; i++)
            if (std::fabs(W(i, k)) > std::fabs(W(piv, k))) piv = i;
        for (int j = 0; j < n; j++) {
            std::swap(W(k, j), W(piv, j));
            std::swap(I(k, j), I(piv, j));
        }
        double d = W(k, k);
        ld += std::log(std::fabs(d));
        for (int j = 0; j < n; j++) {
            W(k, j) /= d;
            I(k, j) /= d;
        }
        for (int i = 0; i < n; i++) {
            if (i == k) continue;
            double f = W(i, k);
            for (int j = 0; j < n; j++) {
                W(i, j) -= f * W(k, j);
                I(i, j) -= f * I(k, j);
            }
        }
    }
    if (lndet) *lndet = ld;
    return I;
}

Mat from_gmat(const Gmat *A)
{
    Mat M(static_cast<int>(A->size1), static_cast<int>(A->size2));
    for (int i = 0; i < M.r; i++)
        for (int j = 0; j < M.c; j++)
            M(i, j) = gsl_matrix_get(A, static_cast<size_t>(i), static_cast<size_t>(j));
    return M;
}

Mat from_gvec(const Gvec *v)
{
    Mat M(static_cast<int>(v->size), 1);
    for (int i = 0; i < M.r; i++) M(i, 0) = gsl_vector_get(v, static_cast<size_t>(i));
    return M;
}

Mat diag_of(const Gvec *v)
{
    Mat D(static_cast<int>(v->size), static_cast<int>(v->size));
    for (int i = 0; i < D.r; i++) D(i, i) = gsl_vector_get(v, static_cast<size_t>(i));
    return D;
}

/* Largest elementwise difference relative to the largest element of the reference. */
double rel_err(const Mat &got, const Mat &ref)
{
    EXPECT_EQ(got.r, ref.r);
    EXPECT_EQ(got.c, ref.c);
    double dmax = 0.0, rmax = 0.0;
    for (size_t k = 0; k < ref.a.size(); k++) {
        dmax = std::max(dmax, std::fabs(got.a[k] - ref.a[k]));
        rmax = std::max(rmax, std::fabs(ref.a[k]));
    }
    return rmax > 0.0 ? dmax / rmax : dmax;
}

double rel_err(const Gmat *got, const Mat &ref)
{
    return rel_err(from_gmat(got), ref);
}
double rel_err(const Gvec *got, const Mat &ref)
{
    return rel_err(from_gvec(got), ref);
}

/* ---- model, data and the dense reference ---- */

void fill_gaussian(Gmat *A, gsl_rng *r, double sd, double shift)
{
    for (size_t i = 0; i < A->size1; i++)
        for (size_t j = 0; j < A->size2; j++) gsl_matrix_set(A, i, j, shift + gsl_ran_gaussian(r, sd));
}

/* A model with non-symmetric F, non-diagonal V0 and distinct noise variances. */
MdlPrmsP random_model(int nobj, int sdim, gsl_rng *r)
{
    MdlPrmsP mp(MdlPrms_alloc(nobj, sdim));
    fill_gaussian(MdlPrms_get_obs_mat(mp.get()), r, 0.83, 0.0);
    Gmat *F = MdlPrms_get_sys_mat(mp.get());
    for (int i = 0; i < sdim; i++)
        for (int j = 0; j < sdim; j++)
            gsl_matrix_set(F, static_cast<size_t>(i), static_cast<size_t>(j),
                           gsl_ran_flat(r, -0.45, 0.45) + (i == j ? 0.38 : 0.0));
    for (int i = 0; i < nobj; i++)
        gsl_vector_set(MdlPrms_get_obs_noise(mp.get()), static_cast<size_t>(i),
                       gsl_ran_flat(r, 0.21, 1.37));
    for (int i = 0; i < sdim; i++) {
        gsl_vector_set(MdlPrms_get_sys_noise(mp.get()), static_cast<size_t>(i),
                       gsl_ran_flat(r, 0.34, 1.12));
        gsl_vector_set(MdlPrms_get_inie(mp.get()), static_cast<size_t>(i), gsl_ran_gaussian(r, 1.3));
    }
    Mat A(sdim, sdim);
    for (double &x : A.a) x = gsl_ran_gaussian(r, 0.6);
    Mat V0 = A * tr(A) + eye(sdim);
    for (int i = 0; i < sdim; i++)
        for (int j = 0; j < sdim; j++)
            gsl_matrix_set(MdlPrms_get_iniv(mp.get()), static_cast<size_t>(i), static_cast<size_t>(j),
                           V0(i, j) * 0.7);
    return mp;
}

/* A replicate on the grid 1..ntp observed at the given times (in this column order). */
TSdatP make_replicate(int nobj, int ntp, const std::vector<int> &times, gsl_rng *r)
{
    TSdatP Y(TSdat_new(nobj, static_cast<int>(times.size()), ntp));
    for (int t = 0; t < ntp; t++) Y->itimes[t] = -1;
    for (size_t k = 0; k < times.size(); k++) {
        Y->times[k] = times[k];
        Y->itimes[times[k] - 1] = static_cast<int>(k);
        for (int i = 0; i < nobj; i++)
            gsl_vector_set(Y->dat[k], static_cast<size_t>(i), 0.4 + gsl_ran_gaussian(r, 1.7));
    }
    return Y;
}

/* Textbook filter (S = H P H' + R, K = P H' S^-1) and RTS smoother over slots as the workspace. */
struct Dense {
    std::vector<Mat> pm, pv, fm, fv, sm, sv, gain, lag;
    double llh = 0.0;
};

Dense dense_kalman(const TSdat *Y, const MdlPrms *mp)
{
    int ntp = TSdat_get_ntp(Y), N = TSdat_get_nobj(Y);
    Mat H = from_gmat(MdlPrms_get_obs_mat(mp)), F = from_gmat(MdlPrms_get_sys_mat(mp));
    Mat R = diag_of(MdlPrms_get_obs_noise(mp)), Q = diag_of(MdlPrms_get_sys_noise(mp));
    int s = H.c;
    Dense d;
    d.fm.push_back(from_gvec(MdlPrms_get_inie(mp)));
    d.fv.push_back(from_gmat(MdlPrms_get_iniv(mp)));
    for (int n = 1; n <= ntp; n++) {
        Mat m = F * d.fm[n - 1], P = F * d.fv[n - 1] * tr(F) + Q;
        d.pm.push_back(m);
        d.pv.push_back(P);
        if (TSdat_is_observed(Y, n) != 1) {
            d.fm.push_back(m);
            d.fv.push_back(P);
            continue;
        }
        /* only the objects observed at n: the rows of y, H and R of the others dropped */
        int k = TSdat_get_time_index(Y, n);
        std::vector<int> obs;
        for (int i = 0; i < N; i++)
            if (TSdat_is_missing(Y, i, k) != TRUE) obs.push_back(i);
        int No = static_cast<int>(obs.size());
        Mat y(No, 1), Ho(No, s), Ro(No, No);
        for (int a = 0; a < No; a++) {
            y(a, 0) = gsl_vector_get(TSdat_get_dat(Y, n), static_cast<size_t>(obs[a]));
            for (int b = 0; b < s; b++) Ho(a, b) = H(obs[a], b);
            Ro(a, a) = R(obs[a], obs[a]);
        }
        Mat S = Ho * P * tr(Ho) + Ro;
        double lds;
        Mat iS = inv(S, &lds);
        Mat K = P * tr(Ho) * iS, e = y - Ho * m;
        d.fm.push_back(m + K * e);
        d.fv.push_back((eye(s) - K * Ho) * P);
        double q = (tr(e) * iS * e)(0, 0);
        d.llh += -0.5 * (No * std::log(2.0 * M_PI) + lds + q);
    }
    d.sm.assign(static_cast<size_t>(ntp + 1), Mat());
    d.sv.assign(static_cast<size_t>(ntp + 1), Mat());
    d.gain.assign(static_cast<size_t>(ntp), Mat());
    d.lag.assign(static_cast<size_t>(ntp), Mat());
    d.sm[ntp] = d.fm[ntp];
    d.sv[ntp] = d.fv[ntp];
    for (int n = ntp - 1; n >= 0; n--) {
        Mat J = d.fv[n] * tr(F) * inv(d.pv[n]);
        d.gain[n] = J;
        d.sm[n] = d.fm[n] + J * (d.sm[n + 1] - d.pm[n]);
        d.sv[n] = d.fv[n] + J * (d.sv[n + 1] - d.pv[n]) * tr(J);
        d.lag[n] = J * d.sv[n + 1];
    }
    return d;
}

const double kTol = 1e-10;

/* Three replicates of 11 objects on a grid of 6 points, state dimension 3: one fully observed,
 * one missing time point 1 and 4 (columns out of time order), one missing 3 and the last point. */
class KalmanEngine : public ::testing::Test
{
protected:
    static const int nobj = 11, sdim = 3, ntp = 6;
    RngP rng{gsl_rng_alloc(gsl_rng_mt19937)};
    MdlPrmsP mp, other;
    std::vector<TSdatP> reps;
    std::vector<TSdat *> raw;
    std::vector<char *> names;
    TSdatA Ys{};

    void SetUp() override
    {
        gsl_rng_set(rng.get(), 20417);
        mp = random_model(nobj, sdim, rng.get());
        other = random_model(nobj, sdim, rng.get());
        reps.push_back(make_replicate(nobj, ntp, {1, 2, 3, 4, 5, 6}, rng.get()));
        reps.push_back(make_replicate(nobj, ntp, {2, 6, 3, 5}, rng.get()));
        reps.push_back(make_replicate(nobj, ntp, {1, 2, 4, 5}, rng.get()));
        for (auto &Y : reps) raw.push_back(Y.get());
        static char nm[] = "g";
        names.assign(nobj, nm);
        Ys.tsd = raw.data();
        Ys.names = names.data();
        Ys.ntsd = static_cast<int>(raw.size());
        Ys.nsamp = 6 + 4 + 4;
    }

    /* Filter, smoother and lag-one step of replicate j with mp, right after a pass of the fully
     * observed replicate with other parameters, so that the observation products left in the
     * workspace are those of other parameters. */
    void run(Stat *X, int j)
    {
        Kalman_Filter(X, raw[0], other.get());
        Kalman_Filter(X, raw[j], mp.get());
        Kalman_Smoother(X, mp.get());
        Lagone_Cov2(X, mp.get());
    }

    /* The passes of replicate j (run) against the dense reference, every slot: the log-likelihood
     * and every mean, variance, gain and lag-one covariance. */
    void expect_dense(Stat *X, int j)
    {
        run(X, j);
        Dense d = dense_kalman(raw[j], mp.get());
        EXPECT_NEAR(Stat_get_llh(X), d.llh, kTol * std::fabs(d.llh));
        for (int n = 0; n <= ntp; n++) {
            SCOPED_TRACE("slot " + std::to_string(n));
            EXPECT_LT(rel_err(X->filt_exp[n], d.fm[n]), kTol);
            EXPECT_LT(rel_err(X->filt_var[n], d.fv[n]), kTol);
            EXPECT_LT(rel_err(X->smth_exp[n], d.sm[n]), kTol);
            EXPECT_LT(rel_err(X->smth_var[n], d.sv[n]), kTol);
            if (n == ntp) continue;
            EXPECT_LT(rel_err(X->pred_exp[n], d.pm[n]), kTol);
            EXPECT_LT(rel_err(X->pred_var[n], d.pv[n]), kTol);
            EXPECT_LT(rel_err(X->smth_gain[n], d.gain[n]), kTol);
            EXPECT_LT(rel_err(X->lagone_cov[n], d.lag[n]), kTol);
        }
    }
};

TEST_F(KalmanEngine, FilterSmootherAndLagOneMatchDenseCovarianceForm)
{
    StatP X(Stat_new(raw[0], mp.get()));
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE("replicate " + std::to_string(j));
        expect_dense(X.get(), j);
        /* Exact identities of the pass. */
        EXPECT_TRUE(gsl_vector_equal(X->filt_exp[0], MdlPrms_get_inie(mp.get())));
        EXPECT_TRUE(gsl_matrix_equal(X->filt_var[0], MdlPrms_get_iniv(mp.get())));
        EXPECT_TRUE(
            gsl_vector_equal(X->smth_exp[ntp], X->filt_exp[ntp]));
        EXPECT_TRUE(gsl_matrix_equal(X->smth_var[ntp], X->filt_var[ntp]));
        for (int n = 1; n <= ntp; n++) {
            if (TSdat_is_observed(raw[j], n)) continue;
            EXPECT_TRUE(
                gsl_vector_equal(X->filt_exp[n], X->pred_exp[n - 1]));
            EXPECT_TRUE(
                gsl_matrix_equal(X->filt_var[n], X->pred_var[n - 1]));
        }
        /* A second pass gives the same number: llh is reset, not accumulated. */
        double llh = Stat_get_llh(X.get());
        Kalman_Filter(X.get(), raw[j], mp.get());
        EXPECT_EQ(Stat_get_llh(X.get()), llh);
    }
}

TEST_F(KalmanEngine, ProjectionOfTheInnovationMatchesTheProductsOverGenes)
{
    /* Object 3 has a zero row of H and a zero value at the last point. */
    Gmat *H = MdlPrms_get_obs_mat(mp.get());
    for (size_t j = 0; j < static_cast<size_t>(sdim); j++) gsl_matrix_set(H, 3, j, 0.0);
    gsl_vector_set(TSdat_get_dat(raw[0], ntp), 3, 0.0);
    StatP X(Stat_new(raw[0], mp.get()));
    Kalman_Filter(X.get(), raw[0], mp.get());

    /* H' R^-1 e and e' R^-1 e of the last update, formed here over the genes */
    GmatP iRH(gsl_matrix_alloc(nobj, sdim));
    gsl_matrix_memcpy(iRH.get(), H);
    mygsl_inv_diagA_prod_B(MdlPrms_get_obs_noise(mp.get()), iRH.get());
    Own<Gvec> e(gsl_vector_alloc(nobj));
    Own<Gvec> v(gsl_vector_alloc(sdim));
    gsl_vector_memcpy(e.get(), TSdat_get_dat(raw[0], ntp));
    gsl_blas_dgemv(CblasNoTrans, -1.0, H, X->pred_exp[ntp - 1], 1.0, e.get());
    gsl_blas_dgemv(CblasTrans, 1.0, iRH.get(), e.get(), 0.0, v.get());
    double eRe = 0.0;
    for (size_t i = 0; i < static_cast<size_t>(nobj); i++)
        eRe += gsl_pow_2(gsl_vector_get(e.get(), i)) / gsl_vector_get(MdlPrms_get_obs_noise(mp.get()), i);

    EXPECT_EQ(X->ndata, static_cast<int>(ntp));
    EXPECT_NEAR(X->eRe, eRe, 1e-11 * eRe);
    for (size_t j = 0; j < static_cast<size_t>(sdim); j++) {
        double want = gsl_vector_get(v.get(), j);
        EXPECT_NEAR(gsl_vector_get(X->tHiRe, j), want, 1e-12 * (1.0 + std::fabs(want)));
    }
}

TEST(KalfFiltWithData, MatchesScalarClosedForm)
{
    const double f = 0.873, q = 0.415, h = 1.385, r = 0.627, mu0 = -0.712, v0 = 1.934;
    const double y1 = 1.238, y2 = -0.391;
    MdlPrmsP mp(MdlPrms_alloc(1, 1));
    gsl_matrix_set(MdlPrms_get_sys_mat(mp.get()), 0, 0, f);
    gsl_vector_set(MdlPrms_get_sys_noise(mp.get()), 0, q);
    gsl_matrix_set(MdlPrms_get_obs_mat(mp.get()), 0, 0, h);
    gsl_vector_set(MdlPrms_get_obs_noise(mp.get()), 0, r);
    gsl_vector_set(MdlPrms_get_inie(mp.get()), 0, mu0);
    gsl_matrix_set(MdlPrms_get_iniv(mp.get()), 0, 0, v0);
    TSdatP Y(TSdat_new(1, 2, 2));
    Y->times[0] = 1;
    Y->times[1] = 2;
    Y->itimes[0] = 0;
    Y->itimes[1] = 1;
    gsl_vector_set(Y->dat[0], 0, y1);
    gsl_vector_set(Y->dat[1], 0, y2);

    StatP X(Stat_new(Y.get(), mp.get()));
    gsl_vector_set(X->filt_exp[0], 0, mu0);
    gsl_matrix_set(X->filt_var[0], 0, 0, v0);
    Kalf_pred(X.get(), 0, Y.get(), mp.get());
    Kalf_filt_with_data(X.get(), 1, Y.get(), mp.get());
    /* Gain P h / (h^2 P + r), term -1/2 [ln 2pi + ln S + e^2 / S]. */
    double P1 = f * f * v0 + q, S1 = h * h * P1 + r, K1 = P1 * h / S1, e1 = y1 - h * f * mu0;
    double m1 = f * mu0 + K1 * e1, V1 = (1 - K1 * h) * P1;
    double l1 = -0.5 * (std::log(2 * M_PI) + std::log(S1) + e1 * e1 / S1);
    EXPECT_NEAR(gsl_vector_get(X->Ke, 0) / e1, K1, 1e-14 * K1);
    EXPECT_NEAR(gsl_vector_get(X->filt_exp[1], 0), m1, 1e-14 * std::fabs(m1));
    EXPECT_NEAR(gsl_matrix_get(X->filt_var[1], 0, 0), V1, 1e-14 * V1);
    Kalf_loglik(X.get(), 1, Y.get(), mp.get());
    EXPECT_NEAR(Stat_get_llh(X.get()), l1, 1e-13 * std::fabs(l1));

    Kalman_Filter(X.get(), Y.get(), mp.get());
    Kalman_Smoother(X.get(), mp.get());
    Lagone_Cov2(X.get(), mp.get());
    double P2 = f * f * V1 + q, S2 = h * h * P2 + r, K2 = P2 * h / S2, e2 = y2 - h * f * m1;
    double m2 = f * m1 + K2 * e2, V2 = (1 - K2 * h) * P2;
    double l2 = -0.5 * (std::log(2 * M_PI) + std::log(S2) + e2 * e2 / S2);
    EXPECT_NEAR(Stat_get_llh(X.get()), l1 + l2, 1e-13 * std::fabs(l1 + l2));
    /* Gain filt_var f / pred_var; lag-one value gain times the next smoothed variance. */
    double J1 = V1 * f / P2, J0 = v0 * f / P1;
    double ms1 = m1 + J1 * (m2 - f * m1), Vs1 = V1 + J1 * J1 * (V2 - P2);
    double ms0 = mu0 + J0 * (ms1 - f * mu0), Vs0 = v0 + J0 * J0 * (Vs1 - P1);
    const double want[][2] = {{gsl_matrix_get(X->smth_gain[1], 0, 0), J1},
                              {gsl_matrix_get(X->smth_gain[0], 0, 0), J0},
                              {gsl_vector_get(X->smth_exp[1], 0), ms1},
                              {gsl_vector_get(X->smth_exp[0], 0), ms0},
                              {gsl_matrix_get(X->smth_var[1], 0, 0), Vs1},
                              {gsl_matrix_get(X->smth_var[0], 0, 0), Vs0},
                              {gsl_matrix_get(X->lagone_cov[1], 0, 0), J1 * V2},
                              {gsl_matrix_get(X->lagone_cov[0], 0, 0), J0 * Vs1}};
    for (const auto &w : want) EXPECT_NEAR(w[0], w[1], 1e-13 * std::fabs(w[1]));
}

/* One time point, observed: cov(x0, x1 | y1) = V0 F' - V0 F' H' S^-1 H P1 with P1 = F V0 F' + Q,
 * S = H P1 H' + R, in the orientation E[(x0 - m0)(x1 - m1)']. */
TEST(LagoneCov2, HoldsCovarianceOfStateWithNextStateNotItsTranspose)
{
    RngP rng(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(rng.get(), 7331);
    MdlPrmsP mp = random_model(4, 3, rng.get());
    TSdatP Y = make_replicate(4, 1, {1}, rng.get());
    StatP X(Stat_new(Y.get(), mp.get()));
    Kalman_Filter(X.get(), Y.get(), mp.get());
    Kalman_Smoother(X.get(), mp.get());
    Lagone_Cov2(X.get(), mp.get());

    Mat H = from_gmat(MdlPrms_get_obs_mat(mp.get())), F = from_gmat(MdlPrms_get_sys_mat(mp.get()));
    Mat V0 = from_gmat(MdlPrms_get_iniv(mp.get())), Q = diag_of(MdlPrms_get_sys_noise(mp.get()));
    Mat R = diag_of(MdlPrms_get_obs_noise(mp.get()));
    Mat P1 = F * V0 * tr(F) + Q, S = H * P1 * tr(H) + R;
    Mat C = V0 * tr(F) - V0 * tr(F) * tr(H) * inv(S) * H * P1;
    const Gmat *L = X->lagone_cov[0];
    EXPECT_LT(rel_err(L, C), kTol);
    EXPECT_GT(rel_err(L, tr(C)), 1e-3);
}

/* In both orientations of the lag-one term: plain EM's L(n-1) and the exact L(n-1)'. */
TEST_F(KalmanEngine, SufficientStatsMatchDenseSmootherSums)
{
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new(raw[0], X.get()));
    for (int c = 0; c < 6; c++) {
        const int j = c % 3, exact = c >= 3 ? TRUE : FALSE;
        SCOPED_TRACE("replicate " + std::to_string(j) + (exact == TRUE ? ", exact lag-one term" : ""));
        Suff_set_lag_exact(T.get(), exact);
        run(X.get(), j);
        Sufficient_Stats(T.get(), raw[j], X.get());
        Dense d = dense_kalman(raw[j], mp.get());
        Mat Tyy(nobj, 1), Tyx(nobj, sdim), Txx(sdim, sdim), Txx1(sdim, sdim), Tx1x1(sdim, sdim);
        /* Observation sums over the replicate's columns only, whatever their order: an
         * unobserved point adds nothing to Tyy, Tyx, Txx. */
        for (int k = 0; k < TSdat_get_notp(raw[j]); k++) {
            int n = TSdat_get_time(raw[j], k);
            Mat y = from_gvec(TSdat_get_dat_midx(raw[j], k));
            for (int i = 0; i < nobj; i++) Tyy(i, 0) += y(i, 0) * y(i, 0);
            Tyx = Tyx + y * tr(d.sm[n]);
            Txx = Txx + d.sm[n] * tr(d.sm[n]) + d.sv[n];
        }
        /* Transition sums over every slot, observed or not. */
        for (int n = 0; n < ntp; n++) Tx1x1 = Tx1x1 + d.sm[n] * tr(d.sm[n]) + d.sv[n];
        for (int n = 1; n <= ntp; n++)
            Txx1 = Txx1 + d.sm[n] * tr(d.sm[n - 1]) + (exact == TRUE ? tr(d.lag[n - 1]) : d.lag[n - 1]);
        EXPECT_LT(rel_err(T->Tmu0, d.sm[0]), kTol);
        EXPECT_LT(rel_err(T->Tyy, Tyy), 1e-14);
        EXPECT_LT(rel_err(T->Tyx, Tyx), kTol);
        EXPECT_LT(rel_err(T->Txx, Txx), kTol);
        EXPECT_LT(rel_err(T->Tx1x1, Tx1x1), kTol);
        EXPECT_LT(rel_err(T->Txx1, Txx1), kTol);
    }
}

/* One observed time point by hand: with P1 = F V0 F' + Q, S = H P1 H' + R, e = y - H F mu0, the
 * smoothed means are m0 = mu0 + V0 F' H' S^-1 e and m1 = F mu0 + P1 H' S^-1 e, and the joint
 * covariance C = cov(x0, x1 | y) = V0 F' - V0 F' H' S^-1 H P1. Txx1 = E[x1 x0'] = m1 m0' + C' in
 * the exact orientation; plain EM's is m1 m0' + C. */
TEST(SufficientStats, ExactLagTermIsTheCovarianceOfTheStateWithThePreviousOne)
{
    RngP rng(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(rng.get(), 9157);
    MdlPrmsP mp = random_model(4, 3, rng.get());
    TSdatP Y = make_replicate(4, 1, {1}, rng.get());
    StatP X(Stat_new(Y.get(), mp.get()));
    SuffP T(Suff_new(Y.get(), X.get()));
    EXPECT_EQ(T->lag_exact, FALSE) << "a new record has plain EM's orientation";
    Kalman_Filter(X.get(), Y.get(), mp.get());
    Kalman_Smoother(X.get(), mp.get());
    Lagone_Cov2(X.get(), mp.get());

    Mat H = from_gmat(MdlPrms_get_obs_mat(mp.get())), F = from_gmat(MdlPrms_get_sys_mat(mp.get()));
    Mat V0 = from_gmat(MdlPrms_get_iniv(mp.get())), Q = diag_of(MdlPrms_get_sys_noise(mp.get()));
    Mat R = diag_of(MdlPrms_get_obs_noise(mp.get())), mu0 = from_gvec(MdlPrms_get_inie(mp.get()));
    Mat y = from_gvec(TSdat_get_dat(Y.get(), 1));
    Mat P1 = F * V0 * tr(F) + Q, iS = inv(H * P1 * tr(H) + R), e = y - H * F * mu0;
    Mat m0 = mu0 + V0 * tr(F) * tr(H) * iS * e, m1 = F * mu0 + P1 * tr(H) * iS * e;
    Mat C = V0 * tr(F) - V0 * tr(F) * tr(H) * iS * H * P1;
    ASSERT_GT(rel_err(C, tr(C)), 1e-3) << "the covariance must not be symmetric for the check to tell";
    for (int exact : {TRUE, FALSE}) {
        Suff_set_lag_exact(T.get(), exact);
        Sufficient_Stats(T.get(), Y.get(), X.get());
        EXPECT_EQ(T->lag_exact, exact) << "the statistics keep the orientation";
        Mat want = m1 * tr(m0) + (exact == TRUE ? tr(C) : C);
        EXPECT_LT(rel_err(T->Txx1, want), kTol) << exact;
    }
}

TEST_F(KalmanEngine, SuffAddSumsTheSixStatisticsAndLeavesTheAddendAlone)
{
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new(raw[0], X.get())), sum(Suff_new(raw[0], X.get()));
    std::vector<std::vector<Mat>> each;
    for (int j = 0; j < 3; j++) {
        run(X.get(), j);
        Sufficient_Stats(T.get(), raw[j], X.get());
        each.push_back({from_gvec(T->Tmu0), from_gvec(T->Tyy), from_gmat(T->Tyx), from_gmat(T->Txx),
                        from_gmat(T->Txx1), from_gmat(T->Tx1x1)});
        Suff_add(sum.get(), T.get());
        if (j == 0) {
            /* Into a zero total: a copy. */
            std::vector<Mat> got = {from_gvec(sum->Tmu0), from_gvec(sum->Tyy),  from_gmat(sum->Tyx),
                                    from_gmat(sum->Txx),  from_gmat(sum->Txx1), from_gmat(sum->Tx1x1)};
            for (size_t k = 0; k < got.size(); k++) EXPECT_EQ(got[k].a, each[0][k].a);
        }
        EXPECT_EQ(from_gmat(T->Tyx).a, each[j][2].a);
    }
    std::vector<Mat> got = {from_gvec(sum->Tmu0), from_gvec(sum->Tyy),  from_gmat(sum->Tyx),
                            from_gmat(sum->Txx),  from_gmat(sum->Txx1), from_gmat(sum->Tx1x1)};
    for (size_t k = 0; k < got.size(); k++)
        EXPECT_LT(rel_err(got[k], each[0][k] + each[1][k] + each[2][k]), 1e-15);
}

/* One E-step over the three replicates, then the update under each pair of switches; only the
 * value 1 switches on. */
TEST_F(KalmanEngine, UpdateMatchesDenseClosedForm)
{
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new(raw[0], X.get())), sum(Suff_new(raw[0], X.get()));
    for (int j = 0; j < 3; j++) {
        run(X.get(), j);
        Sufficient_Stats(T.get(), raw[j], X.get());
        Suff_add(sum.get(), T.get());
    }
    Mat Tyy = from_gvec(sum->Tyy), Tyx = from_gmat(sum->Tyx), Txx = from_gmat(sum->Txx);
    Mat Hd = Tyx * inv(Txx), Fd = from_gmat(sum->Txx1) * inv(from_gmat(sum->Tx1x1));
    const int nsamp = 14; /* columns over all replicates; the grid would give 3 x 6 = 18 */

    const struct {
        int equal_obsn, update_inie;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE("equal_obsn " + std::to_string(c.equal_obsn) + " update_inie " +
                     std::to_string(c.update_inie));
        MdlPrmsP up(MdlPrms_alloc(nobj, sdim));
        MdlPrms_memcpy(up.get(), mp.get());
        Update_MdlPrms(up.get(), &Ys, sum.get(), c.equal_obsn, c.update_inie);
        EXPECT_LT(rel_err(MdlPrms_get_obs_mat(up.get()), Hd), kTol);
        EXPECT_LT(rel_err(MdlPrms_get_sys_mat(up.get()), Fd), kTol);
        /* Per object with the new rows h_i: (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp. */
        Mat H = from_gmat(MdlPrms_get_obs_mat(up.get())), R(nobj, 1);
        double mean = 0.0;
        for (int i = 0; i < nobj; i++) {
            Mat h(sdim, 1), t(sdim, 1);
            for (int k = 0; k < sdim; k++) {
                h(k, 0) = H(i, k);
                t(k, 0) = Tyx(i, k);
            }
            R(i, 0) = (Tyy(i, 0) - 2 * (tr(h) * t)(0, 0) + (tr(h) * Txx * h)(0, 0)) / nsamp;
            mean += R(i, 0) / nobj;
        }
        if (c.equal_obsn == 1)
            for (int i = 0; i < nobj; i++) R(i, 0) = mean;
        EXPECT_LT(rel_err(MdlPrms_get_obs_noise(up.get()), R), 1e-12);
        Mat mu0 = c.update_inie == 1 ? from_gvec(sum->Tmu0) : from_gvec(MdlPrms_get_inie(mp.get()));
        if (c.update_inie == 1)
            for (double &x : mu0.a) x /= 3;
        EXPECT_LT(rel_err(MdlPrms_get_inie(up.get()), mu0), 1e-15);
        EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_iniv(up.get()), MdlPrms_get_iniv(mp.get())));
        EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_sys_noise(up.get()), MdlPrms_get_sys_noise(mp.get())));
    }
}

/* Missing cells: replicate 0 misses three objects at its third column, replicate 1 all but one at
 * its first (more than half: Gc summed over the observed ones) and replicate 2 one at its last. */
class KalmanEngineMissing : public KalmanEngine
{
protected:
    void SetUp() override
    {
        KalmanEngine::SetUp();
        const int a[] = {1, 4, 7}, c[] = {5};
        std::vector<int> b;
        for (int i = 0; i < nobj; i++)
            if (i != 6) b.push_back(i);
        TSdat_set_missing(raw[0], 2, a, 3);
        TSdat_set_missing(raw[1], 0, b.data(), static_cast<int>(b.size()));
        TSdat_set_missing(raw[2], 3, c, 1);
    }
};

TEST_F(KalmanEngineMissing, FilterSmootherAndLikelihoodMatchDenseReferenceWithoutTheMissingRows)
{
    StatP X(Stat_new(raw[0], mp.get()));
    for (int j = 0; j < 3; j++) {
        SCOPED_TRACE("replicate " + std::to_string(j));
        expect_dense(X.get(), j);
    }
}

TEST_F(KalmanEngineMissing, MstepUsesEachObjectsObservedPointsOnly)
{
    /* The E-step's states and statistics, then the M-step of the fit. */
    const TSdat *tsd[3] = {raw[0], raw[1], raw[2]};
    Own<GeneProducts> gp(GeneProducts_new(tsd, 3, sdim));
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new_states(X.get())), sum(Suff_new_states(X.get()));
    std::vector<Dense> d;
    for (int j = 0; j < 3; j++) {
        run(X.get(), j);
        GeneProducts_take_states(gp.get(), j, X.get());
        Sufficient_Stats_states(T.get(), raw[j], X.get());
        Suff_add_states(sum.get(), T.get());
        d.push_back(dense_kalman(raw[j], mp.get()));
    }
    const int nsamp = 14;
    for (int equal : {0, 1}) {
        SCOPED_TRACE(equal == 1 ? "equal_obsn" : "a variance per object");
        MdlPrmsP up(MdlPrms_alloc(nobj, sdim));
        MdlPrms_memcpy(up.get(), mp.get());
        Update_MdlPrms_and_project(up.get(), gp.get(), sum.get(), equal, 0, nsamp);
        /* Per object over its observed points: h = (sum y m')(sum m m' + V)^-1 and
         * R = sum [(y - h m)^2 + h V h'] / their number (pooled over all cells with equal_obsn). */
        /* f(y, m, V) for every observed cell of object i: its value, the smoothed mean and variance */
        auto each_observed = [&](int i, const std::function<void(double, const Mat &, const Mat &)> &f) {
            for (int j = 0; j < 3; j++)
                for (int n = 1; n <= ntp; n++) {
                    int k = TSdat_get_time_index(raw[j], n);
                    if (k < 0 || TSdat_is_missing(raw[j], i, k) == TRUE) continue;
                    f(gsl_vector_get(TSdat_get_dat(raw[j], n), static_cast<size_t>(i)),
                      d[static_cast<size_t>(j)].sm[static_cast<size_t>(n)], d[static_cast<size_t>(j)].sv[static_cast<size_t>(n)]);
                }
        };
        double num = 0.0, den = 0.0;
        std::vector<double> Rd(nobj);
        for (int i = 0; i < nobj; i++) {
            Mat yx(1, sdim), xx(sdim, sdim);
            each_observed(i, [&](double y, const Mat &m, const Mat &V) {
                xx = xx + m * tr(m) + V;
                for (int k2 = 0; k2 < sdim; k2++) yx(0, k2) += y * m(k2, 0);
            });
            Mat h = yx * inv(xx);
            for (int k = 0; k < sdim; k++)
                EXPECT_NEAR(gsl_matrix_get(MdlPrms_get_obs_mat(up.get()), i, k), h(0, k), 1e-10 * (1 + std::fabs(h(0, k))))
                    << "object " << i;
            double r = 0.0;
            int nobs = 0;
            each_observed(i, [&](double y, const Mat &m, const Mat &V) {
                double e = y - (h * m)(0, 0);
                r += e * e + (h * V * tr(h))(0, 0);
                nobs++;
            });
            Rd[static_cast<size_t>(i)] = r / nobs;
            num += r;
            den += nobs;
        }
        for (int i = 0; i < nobj; i++) {
            double want = equal == 1 ? num / den : Rd[static_cast<size_t>(i)];
            EXPECT_NEAR(gsl_vector_get(MdlPrms_get_obs_noise(up.get()), i), want, 1e-10 * want) << "object " << i;
        }
        /* The projection the M-step made of the new model: the next E-step's log-likelihood is the
         * dense reference's with the new model. */
        ASSERT_EQ(gp->fresh, TRUE);
        StatP Xn(Stat_new(raw[0], up.get()));
        for (int j = 0; j < 3; j++) {
            GeneProducts_load(gp.get(), j, Xn.get());
            Kalman_Filter_projected(Xn.get(), raw[j], up.get());
            double want = dense_kalman(raw[j], up.get()).llh;
            EXPECT_NEAR(Stat_get_llh(Xn.get()), want, kTol * std::fabs(want)) << "replicate " << j;
        }
    }
}

/* On complete data the M-step in one pass over the data (with the next projection) writes the
 * model that the data statistics of all replicates and Update_MdlPrms write, bit for bit, and
 * the projection it leaves is the one the next E-step would make of that model. */
TEST_F(KalmanEngine, UpdateInOnePassIsUpdateMdlPrmsBitForBit)
{
    const TSdat *tsd[3] = {raw[0], raw[1], raw[2]};
    Own<GeneProducts> gp(GeneProducts_new(tsd, 3, sdim));
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new_states(X.get())), states(Suff_new_states(X.get())), full(Suff_new(raw[0], X.get()));
    for (int j = 0; j < 3; j++) {
        run(X.get(), j);
        GeneProducts_take_states(gp.get(), j, X.get());
        Sufficient_Stats_states(T.get(), raw[j], X.get());
        Suff_add_states(states.get(), T.get());
        Suff_add_states(full.get(), T.get());
    }
    GeneProducts_data_stats(gp.get(), full.get());
    for (int equal : {0, 1})
        for (int inie : {0, 1}) {
            SCOPED_TRACE("equal_obsn " + std::to_string(equal) + " update_inie " + std::to_string(inie));
            MdlPrmsP want(MdlPrms_alloc(nobj, sdim)), got(MdlPrms_alloc(nobj, sdim));
            MdlPrms_memcpy(want.get(), mp.get());
            MdlPrms_memcpy(got.get(), mp.get());
            Update_MdlPrms(want.get(), &Ys, full.get(), equal, inie);
            Update_MdlPrms_and_project(got.get(), gp.get(), states.get(), equal, inie, TSdatA_get_nsamp(&Ys));
            EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_obs_mat(got.get()), MdlPrms_get_obs_mat(want.get())));
            EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_obs_noise(got.get()), MdlPrms_get_obs_noise(want.get())));
            EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_sys_mat(got.get()), MdlPrms_get_sys_mat(want.get())));
            EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_inie(got.get()), MdlPrms_get_inie(want.get())));
            EXPECT_EQ(gp->fresh, TRUE);
            Own<GeneProducts> again(GeneProducts_new(tsd, 3, sdim));
            GeneProducts_project(again.get(), want.get());
            EXPECT_TRUE(gsl_matrix_equal(gp->G, again->G));
            EXPECT_TRUE(gsl_matrix_equal(gp->B, again->B));
            EXPECT_TRUE(gsl_vector_equal(gp->c, again->c));
            EXPECT_EQ(gp->lndetR, again->lndetR);
        }
}

TEST_F(KalmanEngine, DataRecoveringMapsStateMeansThroughH)
{
    StatP X(Stat_new(raw[0], mp.get()));
    run(X.get(), 2); /* points 3 and 6 (the last) unobserved */
    Dense d = dense_kalman(raw[2], mp.get());
    GmatP P(gsl_matrix_calloc(nobj, ntp)), Fl(gsl_matrix_calloc(nobj, ntp)),
        S(gsl_matrix_calloc(nobj, ntp));
    Data_Recovering(P.get(), 'p', mp.get(), X.get());
    Data_Recovering(Fl.get(), 'f', mp.get(), X.get());
    Data_Recovering(S.get(), 's', mp.get(), X.get());
    Mat H = from_gmat(MdlPrms_get_obs_mat(mp.get())), F = from_gmat(MdlPrms_get_sys_mat(mp.get()));
    Mat mu0 = from_gvec(MdlPrms_get_inie(mp.get()));
    auto col = [](const Gmat *A, int j) {
        gsl_vector_const_view v = gsl_matrix_const_column(A, static_cast<size_t>(j));
        return from_gvec(&v.vector);
    };
    EXPECT_LT(rel_err(col(P.get(), 0), H * F * mu0), 1e-13);
    for (int n = 1; n <= ntp; n++) {
        EXPECT_LT(rel_err(col(S.get(), n - 1), H * d.sm[n]), kTol);
        EXPECT_LT(rel_err(col(Fl.get(), n - 1), H * d.fm[n]), kTol);
        EXPECT_LT(rel_err(col(P.get(), n - 1), H * d.pm[n - 1]), kTol);
    }
    EXPECT_EQ(col(Fl.get(), 2).a, col(P.get(), 2).a);
    EXPECT_EQ(col(S.get(), ntp - 1).a, col(Fl.get(), ntp - 1).a);
}

/* ---- preconditions ---- */

/* The preconditions of the passes, in a suite of their own so that GoogleTest runs them first. */
class KalmanEngineDeathTest : public KalmanEngine
{
};

TEST_F(KalmanEngineDeathTest, PassesRefuseCallsOutOfOrderOrShape)
{
    StatP X(Stat_new(raw[0], mp.get()));
    SuffP T(Suff_new(raw[0], X.get()));
    TSdatP shorter = make_replicate(nobj, ntp - 1, {1, 2}, rng.get());
    GmatP wide(gsl_matrix_calloc(nobj, ntp + 1)), fit(gsl_matrix_calloc(nobj, ntp));
    Stat *x = X.get();
    const TSdat *y0 = raw[0], *y1 = raw[1];
    const MdlPrms *m = mp.get();
    const struct {
        const char *what;
        std::function<void()> call;
        const char *regex;
    } cases[] = {
        {"filter on a shorter grid", [&] { Kalman_Filter(x, shorter.get(), m); },
         "TSdat_get_ntp\\(Y\\) == Stat_get_ntp\\(X\\)"},
        {"prediction from slot ntp", [&] { Kalf_pred(x, ntp, y0, m); }, "n <= Stat_get_ntp\\(X\\) - 1"},
        {"update at time point 0", [&] { Kalf_filt(x, 0, y0, m); }, "n >= 1"},
        {"no-data update at an observed point", [&] { Kalf_filt_no_data(x, 2, y1); },
         "TSdat_is_observed\\(Y, n\\) == 0"},
        {"data update at an unobserved point", [&] { Kalf_filt_with_data(x, 1, y1, m); },
         "TSdat_is_observed\\(Y, n\\) == 1"},
        {"log-likelihood without its update",
         [&] {
             Kalman_Filter(x, y0, m);
             Kalf_loglik(x, 3, y0, m);
         },
         "X->ndata == n"},
        {"smoother step before its next slot",
         [&] {
             Kalman_Filter(x, y0, m);
             Kals_start_smth(x, m);
             Kals_smth(x, ntp - 2);
         },
         "X->nsmth <= n \\+ 1"},
        {"lag-one before the smoother",
         [&] {
             Kalman_Filter(x, y0, m);
             Lagone_Cov2(x, m);
         },
         "X->nsmth == 0"},
        {"statistics before the lag-one step",
         [&] {
             Kalman_Filter(x, y0, m);
             Kalman_Smoother(x, m);
             Sufficient_Stats(T.get(), y0, x);
         },
         "X->lagone_done == TRUE"},
        {"recovering into ntp + 1 columns", [&] { Data_Recovering(wide.get(), 'f', m, x); },
         "Gmat_get_ncol\\(eY\\) == Stat_get_ntp\\(X\\)"},
        {"recovering lag-one kind", [&] { Data_Recovering(fit.get(), 'l', m, x); },
         "kind == 'p' \\|\\| kind == 'f' \\|\\| kind == 's'"},
        {"suff for a shorter grid", [&] { Suff_new(shorter.get(), x); },
         "Stat_get_ntp\\(X\\) == TSdat_get_ntp\\(Y\\)"},
        {"update without parameters", [&] { Update_MdlPrms(nullptr, &Ys, T.get(), 0, 0); },
         "mp != nullptr"},
        {"lag-one orientation neither TRUE nor FALSE", [&] { Suff_set_lag_exact(T.get(), 2); },
         "exact == TRUE \\|\\| exact == FALSE"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(1),
                    std::string("precondition failed: ") + c.regex);
    }
}

} // namespace
