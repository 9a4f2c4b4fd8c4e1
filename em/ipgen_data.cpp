#include "em/ipgen_data.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_eigen.h>

#include "util/util.h"

OWN_RELEASE(gsl_eigen_symmv_workspace, gsl_eigen_symmv_free);

namespace {

const double IPGEN_DATA_SHRINK = 0.1; /* share of the mean eigenvalue added to a singular sum */

/* The eigenpairs of the symmetric matrix A (destroyed), eigenvalues non-increasing into eval,
 * eigenvectors the columns of evec. */
void ipgen_data_eigen(Gmat *A, Gvec *eval, Gmat *evec)
{
    Own<gsl_eigen_symmv_workspace> w(gsl_eigen_symmv_alloc(A->size1));
    gsl_eigen_symmv(A, eval, evec, w.get());
    gsl_eigen_symmv_sort(eval, evec, GSL_EIGEN_SORT_VAL_DESC);
}

/* S = W D^p W' for the symmetric positive definite A = W D W' (K x K), p = 1/2 or -1/2: FALSE
 * when an eigenvalue of A is not above rounding of its largest. */
int ipgen_data_sym_power(Gmat *S, const Gmat *A, double p)
{
    const size_t K = A->size1;
    Own<Gmat> a(gsl_matrix_alloc(K, K)), W(gsl_matrix_alloc(K, K)), WD(gsl_matrix_alloc(K, K));
    Own<Gvec> d(gsl_vector_alloc(K));
    gsl_matrix_memcpy(a.get(), A);
    ipgen_data_eigen(a.get(), d.get(), W.get());
    const double top = gsl_vector_get(d.get(), 0);
    if (!(top > 0.0) || !(gsl_vector_get(d.get(), K - 1) > 1e3 * DBL_EPSILON * K * top)) return FALSE;
    for (size_t j = 0; j < K; j++) {
        const double s = std::pow(gsl_vector_get(d.get(), j), p);
        for (size_t i = 0; i < K; i++) gsl_matrix_set(WD.get(), i, j, gsl_matrix_get(W.get(), i, j) * s);
    }
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, WD.get(), W.get(), 0.0, S);
    return TRUE;
}

/* A := A + IPGEN_DATA_SHRINK tr(A) / K I: a sum over fewer pairs than states made positive definite. */
void ipgen_data_shrink(Gmat *A)
{
    const size_t K = A->size1;
    double tr = 0.0;
    for (size_t k = 0; k < K; k++) tr += gsl_matrix_get(A, k, k);
    for (size_t k = 0; k < K; k++) *gsl_matrix_ptr(A, k, k) += IPGEN_DATA_SHRINK * tr / static_cast<double>(K);
}

/* The genes x samples matrix of every replicate, columns in replicate order; a missing cell the
 * mean of its gene's observed values. mean and var (N) get the mean and population variance of
 * each gene's observed values. */
Gmat *ipgen_data_matrix(const TSdatA *Ys, Gvec *mean, Gvec *var)
{
    const int N = TSdatA_get_nobj(Ys), nrep = TSdatA_get_ntsd(Ys);
    int T = 0;
    for (int r = 0; r < nrep; r++) T += TSdatA_get_notp(Ys, r);
    std::vector<double> s(static_cast<size_t>(N), 0.0), ss(s), n(s);
    Gmat *Y = gsl_matrix_alloc(static_cast<size_t>(N), static_cast<size_t>(T));
    Own<gsl_matrix> seen(gsl_matrix_alloc(static_cast<size_t>(N), static_cast<size_t>(T)));
    gsl_matrix_set_all(seen.get(), 1.0);
    int col = 0;
    for (int r = 0; r < nrep; r++) {
        const TSdat *X = TSdatA_get(Ys, r);
        for (int k = 0; k < TSdat_get_notp(X); k++, col++) {
            gsl_vector_view c = gsl_matrix_column(Y, static_cast<size_t>(col));
            gsl_vector_memcpy(&c.vector, TSdat_get_dat_midx(X, k));
            if (X->miss_ptr != nullptr)
                for (int q = X->miss_ptr[k]; q < X->miss_ptr[k + 1]; q++)
                    gsl_matrix_set(seen.get(), static_cast<size_t>(X->miss_obj[q]), static_cast<size_t>(col), 0.0);
        }
    }
    for (int i = 0; i < N; i++) {
        for (int t = 0; t < T; t++) {
            if (gsl_matrix_get(seen.get(), static_cast<size_t>(i), static_cast<size_t>(t)) == 0.0) continue;
            const double y = gsl_matrix_get(Y, static_cast<size_t>(i), static_cast<size_t>(t));
            s[static_cast<size_t>(i)] += y;
            ss[static_cast<size_t>(i)] += y * y;
            n[static_cast<size_t>(i)] += 1.0;
        }
        const double cnt = n[static_cast<size_t>(i)];
        const double m = cnt > 0 ? s[static_cast<size_t>(i)] / cnt : 0.0;
        gsl_vector_set(mean, static_cast<size_t>(i), m);
        gsl_vector_set(var, static_cast<size_t>(i), cnt > 0 ? std::fmax(ss[static_cast<size_t>(i)] / cnt - m * m, 0.0) : 0.0);
        for (int t = 0; t < T; t++)
            if (gsl_matrix_get(seen.get(), static_cast<size_t>(i), static_cast<size_t>(t)) == 0.0)
                gsl_matrix_set(Y, static_cast<size_t>(i), static_cast<size_t>(t), m);
    }
    return Y;
}

/* The state of one grid time point: (1 - w) x(column c0) + w x(column c1). */
struct IPgenGridState {
    int c0, c1;
    double w;
};

/* The pairs of states at consecutive grid time points of each replicate, from its first observed
 * time point to its last, columns numbered as in ipgen_data_matrix; a time point between two
 * observed ones (a gap in the grid) is the linear interpolation of their states. Pair p is
 * (pairs[2p], pairs[2p+1]). */
std::vector<IPgenGridState> ipgen_data_pairs(const TSdatA *Ys)
{
    std::vector<IPgenGridState> pairs;
    int offset = 0;
    for (int r = 0; r < TSdatA_get_ntsd(Ys); r++) {
        const TSdat *X = TSdatA_get(Ys, r);
        int prev = -1; /* the column of the last observed time point so far */
        IPgenGridState last{-1, -1, 0.0};
        for (int t = 1; t <= TSdat_get_ntp(X); t++) {
            const int c = TSdat_get_time_index(X, t);
            if (c < 0) continue;
            if (prev >= 0) {
                const int t0 = TSdat_get_time(X, prev), d = t - t0;
                for (int s = 1; s <= d; s++) {
                    const IPgenGridState next{offset + prev, offset + c, static_cast<double>(s) / d};
                    pairs.push_back(last);
                    pairs.push_back(next);
                    last = next;
                }
            } else {
                last = IPgenGridState{offset + c, offset + c, 0.0};
            }
            prev = c;
        }
        offset += TSdat_get_notp(X);
    }
    return pairs;
}

/* Element k of the state g from the scores X. */
double ipgen_data_state(const Gmat *X, size_t k, const IPgenGridState &g)
{
    return (1.0 - g.w) * gsl_matrix_get(X, k, static_cast<size_t>(g.c0)) +
           g.w * gsl_matrix_get(X, k, static_cast<size_t>(g.c1));
}

}  // namespace

int IPgen_set_from_data(MdlPrms *mp, const IPgen *ipg, const TSdatA *Ys)
{
    REQUIRE(mp != nullptr);
    REQUIRE(ipg != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(MdlPrms_get_nobj(mp) == TSdatA_get_nobj(Ys));
    REQUIRE(MdlPrms_get_sdim(mp) == IPgen_get_sdim(ipg));
    const size_t N = static_cast<size_t>(TSdatA_get_nobj(Ys)), K = static_cast<size_t>(IPgen_get_sdim(ipg));
    Own<Gvec> mean(gsl_vector_alloc(N)), var(gsl_vector_alloc(N));
    Own<Gmat> Y(ipgen_data_matrix(Ys, mean.get(), var.get()));
    const size_t T = Y->size2;
    const std::vector<IPgenGridState> pairs = ipgen_data_pairs(Ys);
    const size_t npair = pairs.size() / 2;
    if (K > T || npair < 2) return FALSE;

    /* Y'Y = V L V', the K leading components */
    Own<Gmat> G(gsl_matrix_alloc(T, T)), V(gsl_matrix_alloc(T, T));
    Own<Gvec> L(gsl_vector_alloc(T));
    gsl_blas_dsyrk(CblasLower, CblasTrans, 1.0, Y.get(), 0.0, G.get());
    for (size_t i = 0; i < T; i++)
        for (size_t j = i + 1; j < T; j++) gsl_matrix_set(G.get(), i, j, gsl_matrix_get(G.get(), j, i));
    ipgen_data_eigen(G.get(), L.get(), V.get());
    const double top = gsl_vector_get(L.get(), 0);
    if (!(top > 0.0) || !(gsl_vector_get(L.get(), K - 1) > 1e3 * DBL_EPSILON * T * top)) return FALSE;
    /* X = L^1/2 V' (K x T), U = Y V L^-1/2 (N x K) */
    Own<Gmat> X(gsl_matrix_alloc(K, T)), VK(gsl_matrix_alloc(T, K)), U(gsl_matrix_alloc(N, K));
    for (size_t k = 0; k < K; k++) {
        const double l = gsl_vector_get(L.get(), k);
        for (size_t t = 0; t < T; t++) {
            const double v = gsl_matrix_get(V.get(), t, k);
            gsl_matrix_set(X.get(), k, t, std::sqrt(l) * v);
            gsl_matrix_set(VK.get(), t, k, v / std::sqrt(l));
        }
    }
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Y.get(), VK.get(), 0.0, U.get());

    /* F0 = Sxy Sxx^-1 over the pairs, Q0 the mean of the residuals' outer products */
    Own<Gmat> Xa(gsl_matrix_alloc(K, npair)), Xb(gsl_matrix_alloc(K, npair));
    for (size_t p = 0; p < npair; p++) {
        for (size_t k = 0; k < K; k++) {
            gsl_matrix_set(Xa.get(), k, p, ipgen_data_state(X.get(), k, pairs[2 * p]));
            gsl_matrix_set(Xb.get(), k, p, ipgen_data_state(X.get(), k, pairs[2 * p + 1]));
        }
    }
    Own<Gmat> Sxx(gsl_matrix_alloc(K, K)), Sxy(gsl_matrix_alloc(K, K)), iSxx(gsl_matrix_alloc(K, K));
    Own<Gmat> F0(gsl_matrix_alloc(K, K)), Q0(gsl_matrix_alloc(K, K)), E(gsl_matrix_alloc(K, npair));
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, Xa.get(), Xa.get(), 0.0, Sxx.get());
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, Xb.get(), Xa.get(), 0.0, Sxy.get());
    if (ipgen_data_sym_power(iSxx.get(), Sxx.get(), -0.5) != TRUE) {
        ipgen_data_shrink(Sxx.get());
        if (ipgen_data_sym_power(iSxx.get(), Sxx.get(), -0.5) != TRUE) return FALSE;
    }
    Own<Gmat> tmp(gsl_matrix_alloc(K, K));
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Sxy.get(), iSxx.get(), 0.0, tmp.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, tmp.get(), iSxx.get(), 0.0, F0.get());
    gsl_matrix_memcpy(E.get(), Xb.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, -1.0, F0.get(), Xa.get(), 1.0, E.get());
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0 / static_cast<double>(npair), E.get(), E.get(), 0.0, Q0.get());
    Own<Gmat> S(gsl_matrix_alloc(K, K)), iS(gsl_matrix_alloc(K, K));
    if (ipgen_data_sym_power(S.get(), Q0.get(), 0.5) != TRUE) {
        ipgen_data_shrink(Q0.get());
        if (ipgen_data_sym_power(S.get(), Q0.get(), 0.5) != TRUE) return FALSE;
    }
    if (ipgen_data_sym_power(iS.get(), Q0.get(), -0.5) != TRUE) return FALSE;

    /* R from the residual of the rank-K fit U X on the observed cells */
    Own<Gmat> fit(gsl_matrix_alloc(N, T));
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, U.get(), X.get(), 0.0, fit.get());
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    std::vector<double> rss(N, 0.0), nobs(N, 0.0);
    size_t col = 0;
    for (int r = 0; r < TSdatA_get_ntsd(Ys); r++) {
        const TSdat *D = TSdatA_get(Ys, r);
        for (int k = 0; k < TSdat_get_notp(D); k++, col++) {
            int q = D->miss_ptr != nullptr ? D->miss_ptr[k] : 0;
            const int qend = D->miss_ptr != nullptr ? D->miss_ptr[k + 1] : 0;
            for (size_t i = 0; i < N; i++) {
                if (q < qend && static_cast<size_t>(D->miss_obj[q]) == i) {
                    q++;
                    continue;
                }
                const double e = gsl_matrix_get(Y.get(), i, col) - gsl_matrix_get(fit.get(), i, col);
                rss[i] += e * e;
                nobs[i] += 1.0;
            }
        }
    }
    for (size_t i = 0; i < N; i++)
        gsl_vector_set(R, i, std::fmax(nobs[i] > 0 ? rss[i] / nobs[i] : 0.0, 1e-3 * gsl_vector_get(var.get(), i)));

    /* H = U S, F = S^-1 F0 S; the fixed parts as a draw sets them */
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, U.get(), S.get(), 0.0, MdlPrms_get_obs_mat(mp));
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, iS.get(), F0.get(), 0.0, tmp.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, tmp.get(), S.get(), 0.0, MdlPrms_get_sys_mat(mp));
    const double sd0 = IPgen_get_sd0(ipg);
    gsl_vector_set_all(MdlPrms_get_inie(mp), IPgen_get_mu0(ipg));
    mygsl_matrix_set_diag_all(MdlPrms_get_iniv(mp), sd0 * sd0);
    gsl_vector_set_all(MdlPrms_get_sys_noise(mp), 1.0);
    return TRUE;
}
