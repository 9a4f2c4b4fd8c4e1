#include "engine/filter.h"

#include <cmath>

#include "util/util.h"

/* The first observed time point of Y, 0 when there is none. */
static int kalf_first_observed(const TSdat *Y)
{
    int ntp = TSdat_get_ntp(Y);
    for (int t = 1; t <= ntp; t++) {
        if (TSdat_is_observed(Y, t) == 1) return t;
    }
    return 0;
}

/* e := y - H m and tHiRe := (R^-1 H)' e in one pass over the rows of H, the element (i, j) of
 * R^-1 H formed again as H(i,j) / R_i, exactly as iRH holds it: one stream of nobj x sdim values
 * per observed time point instead of two. Every element is summed in the order of the reference
 * dgemv (row sums over j, then the rows in order, a zero e_i adding nothing), so the results are
 * those of the two products. */
static void kalf_innovation(Stat *X, const Gvec *y, const Gmat *H, const Gdiag *R, const Gvec *m)
{
    size_t N = H->size1, K = H->size2;
    REQUIRE(Gvec_get_dim(y) == static_cast<int>(N));
    REQUIRE(Gdiag_get_dim(R) == static_cast<int>(N));
    REQUIRE(Gvec_get_dim(m) == static_cast<int>(K));
    const double *yd = y->data, *rd = R->data, *md = m->data;
    size_t sy = y->stride, sr = R->stride, sm = m->stride, se = X->e->stride, sv = X->tHiRe->stride;
    double *ed = X->e->data, *v = X->tHiRe->data;
    for (size_t j = 0; j < K; j++) v[j * sv] = 0.0;
    for (size_t i = 0; i < N; i++) {
        const double *h = H->data + i * H->tda;
        double t = 0.0;
        for (size_t j = 0; j < K; j++) t += md[j * sm] * h[j];
        double ei = yd[i * sy] + -1.0 * t;
        ed[i * se] = ei;
        if (ei != 0.0) {
            double ri = rd[i * sr];
            for (size_t j = 0; j < K; j++) v[j * sv] += ei * (h[j] / ri);
        }
    }
}

void Kalman_Filter(Stat *X, const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(TSdat_get_ntp(Y) == Stat_get_ntp(X));
    REQUIRE(MdlPrms_get_sdim(mp) == Stat_get_sdim(X));
    REQUIRE(TSdat_get_nobj(Y) == Gvec_get_dim(X->e));
    int ntp = Stat_get_ntp(X);
    gsl_vector_memcpy(X->filt_exp[0], MdlPrms_get_inie(mp));
    gsl_matrix_memcpy(X->filt_var[0], MdlPrms_get_iniv(mp));
    X->llh = 0.0;
    X->ndata = 0;
    X->nsmth = ntp + 1;
    X->lagone_done = FALSE;
    for (int n = 0; n < ntp; n++) {
        Kalf_pred(X, n, Y, mp);
        Kalf_filt(X, n + 1, Y, mp);
    }
}

void Kalf_pred(Stat *X, int n, const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(n >= 0);
    REQUIRE(n <= Stat_get_ntp(X) - 1);
    const Gmat *F = MdlPrms_get_sys_mat(mp);
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, F, X->filt_var[n], 0.0, X->FVs[n]);
    gsl_blas_dgemv(CblasNoTrans, 1.0, F, X->filt_exp[n], 0.0, X->pred_exp[n]);
    mygsl_diag_memcpy(X->pred_var[n], MdlPrms_get_sys_noise(mp));
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, X->FVs[n], F, 1.0, X->pred_var[n]);
    mygsl_LU_inv(X->iVs[n], X->pred_var[n], X->LU, X->p);
}

void Kalf_filt(Stat *X, int n, const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(n >= 1);
    REQUIRE(n <= Stat_get_ntp(X));
    if (TSdat_is_observed(Y, n) == 1) {
        Kalf_filt_with_data(X, n, Y, mp);
        Kalf_loglik(X, n, Y, mp);
    } else {
        Kalf_filt_no_data(X, n, Y);
    }
}

void Kalf_filt_no_data(Stat *X, int n, const TSdat *Y)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(n >= 1);
    REQUIRE(n <= Stat_get_ntp(X));
    REQUIRE(TSdat_is_observed(Y, n) == 0);
    gsl_vector_memcpy(X->filt_exp[n], X->pred_exp[n - 1]);
    gsl_matrix_memcpy(X->filt_var[n], X->pred_var[n - 1]);
}

void Kalf_filt_with_data(Stat *X, int n, const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(n >= 1);
    REQUIRE(n <= Stat_get_ntp(X));
    REQUIRE(TSdat_is_observed(Y, n) == 1);
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    const Gvec *m = X->pred_exp[n - 1];
    const Gmat *P = X->pred_var[n - 1];
    const Gmat *iV = X->iVs[n - 1];
    int sign;

    /* R^-1 H, H' R^-1 H and ln R_i once per pass, at its first observed point. */
    if (kalf_first_observed(Y) == n) {
        const Gdiag *R = MdlPrms_get_obs_noise(mp);
        gsl_matrix_memcpy(X->iRH, H);
        mygsl_inv_diagA_prod_B(R, X->iRH);
        gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, H, X->iRH, 0.0, X->tHiRH);
        for (size_t i = 0; i < R->size; i++) gsl_vector_set(X->lnR, i, std::log(gsl_vector_get(R, i)));
    }

    kalf_innovation(X, TSdat_get_dat(Y, n), H, MdlPrms_get_obs_noise(mp), m);

    /* M = P^-1 + H' R^-1 H; Ke = M^-1 H' R^-1 e */
    gsl_matrix_memcpy(X->M, iV);
    gsl_matrix_add(X->M, X->tHiRH);
    gsl_matrix_memcpy(X->LU, X->M);
    mygsl_LU_decomp(X->LU, X->p, &sign);
    gsl_vector_memcpy(X->Ke, X->tHiRe);
    gsl_matrix_view ke = gsl_matrix_view_vector(X->Ke, X->Ke->size, 1);
    mygsl_LU_solve_cols(X->LU, X->p, &ke.matrix);
    gsl_vector_memcpy(X->filt_exp[n], m);
    gsl_vector_add(X->filt_exp[n], X->Ke);

    /* I - K H = I - M^-1 H' R^-1 H, with the factor of M just made; V(n|n) = (I - K H) P */
    gsl_matrix_memcpy(X->I_KH, X->tHiRH);
    mygsl_LU_solve_cols(X->LU, X->p, X->I_KH);
    gsl_matrix_scale(X->I_KH, -1.0);
    gsl_matrix_add_diagonal(X->I_KH, 1.0);
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, X->I_KH, P, 0.0, X->filt_var[n]);
    X->ndata = n;
}

void Kalf_loglik(Stat *X, int n, const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(n >= 1);
    REQUIRE(n <= Stat_get_ntp(X));
    REQUIRE(TSdat_is_observed(Y, n) == 1);
    REQUIRE(X->ndata == n);
    const Gdiag *R = MdlPrms_get_obs_noise(mp);
    int N = Gvec_get_dim(X->e);
    REQUIRE(Gdiag_get_dim(R) == N);
    const double pi = 3.141592653589793;
    const double *e = X->e->data, *r = R->data, *lr = X->lnR->data;
    size_t se = X->e->stride, sr = R->stride, sl = X->lnR->stride;
    int sign;

    /* -1/2 [N ln 2pi + e' C^-1 e + ln det C], C = H P H' + R the innovation covariance, unformed */
    double S = N * std::log(pi + pi);
    double A = 0.0;
    for (int i = 0; i < N; i++) A += (e[i * se] * e[i * se]) / r[i * sr];
    /* Woodbury: e' C^-1 e = e' R^-1 e - (H' R^-1 e)' M^-1 (H' R^-1 e), and Ke = M^-1 H' R^-1 e */
    S = (A - mygsl_tx_prod_y(X->tHiRe, X->Ke)) + S;
    /* det C = det R / det(I - K H), as det C = det R det P det M and I - K H = M^-1 P^-1 */
    for (int i = 0; i < N; i++) S += lr[i * sl];
    gsl_matrix_memcpy(X->LU, X->I_KH);
    mygsl_LU_decomp(X->LU, X->p, &sign);
    S -= gsl_linalg_LU_lndet(X->LU);
    X->llh += S / (-2.0);
}
