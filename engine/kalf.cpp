#include "engine/kalf.h"

#include <algorithm>
#include <cmath>

#include "util/util.h"

/* Doubles of Tyx that the statistics of one replicate fill block by block (64 KiB). */
static const size_t SUFF_BLOCK_DOUBLES = 8192;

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
    REQUIRE(TSdat_get_nobj(Y) == Gvec_get_dim(Stat_get_e(X)));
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

    /* -1/2 [N ln 2pi + e' R^-1 e - (H'R^-1 e)' M^-1 (H'R^-1 e) + ln det R - ln|det(I - KH)|] */
    double S = N * std::log(pi + pi);
    double A = 0.0;
    for (int i = 0; i < N; i++) A += (e[i * se] * e[i * se]) / r[i * sr];
    S = (A - mygsl_tx_prod_y(X->tHiRe, X->Ke)) + S;
    for (int i = 0; i < N; i++) S += lr[i * sl];
    gsl_matrix_memcpy(X->LU, X->I_KH);
    mygsl_LU_decomp(X->LU, X->p, &sign);
    S -= gsl_linalg_LU_lndet(X->LU);
    Stat_add_llh(X, S / (-2.0));
}

void Kalman_Smoother(Stat *X, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(mp != nullptr);
    Kals_start_smth(X, mp);
    for (int n = Stat_get_ntp(X) - 1; n >= 0; n--) Kals_smth(X, n);
}

void Kals_start_smth(Stat *X, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(mp != nullptr);
    int ntp = Stat_get_ntp(X);
    gsl_vector_memcpy(X->smth_exp[ntp], X->filt_exp[ntp]);
    gsl_matrix_memcpy(X->smth_var[ntp], X->filt_var[ntp]);
    X->nsmth = ntp;
    X->lagone_done = FALSE;
}

void Kals_smth(Stat *X, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(n >= 0);
    REQUIRE(n <= Stat_get_ntp(X) - 1);
    REQUIRE(X->nsmth <= n + 1);
    Gmat *J = X->smth_gain[n];
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, X->FVs[n], X->iVs[n], 0.0, J);

    gsl_vector_memcpy(X->w1, X->smth_exp[n + 1]);
    gsl_vector_sub(X->w1, X->pred_exp[n]);
    gsl_vector_memcpy(X->smth_exp[n], X->filt_exp[n]);
    gsl_blas_dgemv(CblasNoTrans, 1.0, J, X->w1, 1.0, X->smth_exp[n]);

    gsl_matrix_memcpy(X->W1, X->smth_var[n + 1]);
    gsl_matrix_sub(X->W1, X->pred_var[n]);
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, J, X->W1, 0.0, X->W2);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, X->W2, J, 0.0, X->W1);
    gsl_matrix_memcpy(X->smth_var[n], X->filt_var[n]);
    gsl_matrix_add(X->smth_var[n], X->W1);
    if (n < X->nsmth) X->nsmth = n;
}

void Lagone_Cov2(Stat *X, const MdlPrms *mp)
{
    REQUIRE(X != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(X->nsmth == 0);
    int ntp = Stat_get_ntp(X);
    for (int n = 0; n < ntp; n++)
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, X->smth_gain[n], X->smth_var[n + 1], 0.0,
                       X->lagone_cov[n]);
    X->lagone_done = TRUE;
}

void Sufficient_Stats(Suff *T, const TSdat *Y, const Stat *X)
{
    REQUIRE(T != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Stat_get_ntp(X) == TSdat_get_ntp(Y));
    REQUIRE(Gvec_get_dim(Suff_get_Tyy(T)) == TSdat_get_nobj(Y));
    REQUIRE(Gvec_get_dim(Suff_get_Tmu0(T)) == Stat_get_sdim(X));
    REQUIRE(X->lagone_done == TRUE);
    int ntp = Stat_get_ntp(X);
    gsl_vector_set_zero(T->Tmu0);
    gsl_vector_set_zero(T->Tyy);
    gsl_matrix_set_zero(T->Tyx);
    gsl_matrix_set_zero(T->Tx1x1);
    gsl_matrix_set_zero(T->Txx1);
    gsl_matrix_set_zero(T->Txx);
    gsl_vector_memcpy(T->Tmu0, X->smth_exp[0]);

    /* Observation sums over observed points: Tyy += y.y and Tyx += y m', in blocks of rows so
     * that a block of Tyx stays in cache while every observed point adds to it (each element
     * still takes its terms in time order); Txx += m m' + V. */
    size_t nobj = T->Tyy->size, sdim = T->Tyx->size2;
    size_t nb = std::max<size_t>(16, SUFF_BLOCK_DOUBLES / sdim);
    for (size_t b = 0; b < nobj; b += nb) {
        size_t len = std::min(nb, nobj - b);
        gsl_matrix_view tyx = gsl_matrix_submatrix(T->Tyx, b, 0, len, sdim);
        double *tyy = T->Tyy->data + b * T->Tyy->stride;
        size_t st = T->Tyy->stride;
        for (int n = 1; n <= ntp; n++) {
            if (TSdat_is_observed(Y, n) != 1) continue;
            const Gvec *y = TSdat_get_dat(Y, n);
            REQUIRE(Gvec_get_dim(y) == static_cast<int>(nobj));
            gsl_vector_const_view yb = gsl_vector_const_subvector(y, b, len);
            const double *yd = yb.vector.data;
            size_t sy = yb.vector.stride;
            for (size_t i = 0; i < len; i++) tyy[i * st] += yd[i * sy] * yd[i * sy];
            gsl_blas_dger(1.0, &yb.vector, X->smth_exp[n], &tyx.matrix);
        }
    }
    for (int n = 1; n <= ntp; n++) {
        if (TSdat_is_observed(Y, n) != 1) continue;
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n], T->Txx);
        gsl_matrix_add(T->Txx, X->smth_var[n]);
    }
    /* Transition sums over every slot. */
    for (int n = 0; n < ntp; n++) {
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n], T->Tx1x1);
        gsl_matrix_add(T->Tx1x1, X->smth_var[n]);
    }
    for (int n = 1; n <= ntp; n++) {
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n - 1], T->Txx1);
        gsl_matrix_add(T->Txx1, X->lagone_cov[n - 1]);
    }
}

void Suff_add(Suff *A, const Suff *B)
{
    REQUIRE(A != nullptr);
    REQUIRE(B != nullptr);
    gsl_vector_add(A->Tmu0, B->Tmu0);
    gsl_vector_add(A->Tyy, B->Tyy);
    gsl_matrix_add(A->Tyx, B->Tyx);
    gsl_matrix_add(A->Txx, B->Txx);
    gsl_matrix_add(A->Txx1, B->Txx1);
    gsl_matrix_add(A->Tx1x1, B->Tx1x1);
}

void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie)
{
    REQUIRE(mp != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(Gmat_get_nrow(Suff_get_Tyx(T)) == MdlPrms_get_nobj(mp));
    REQUIRE(Gvec_get_dim(Suff_get_Tmu0(T)) == MdlPrms_get_sdim(mp));
    int ntsd = TSdatA_get_ntsd(Ys), nsamp = TSdatA_get_nsamp(Ys);
    int nobj = MdlPrms_get_nobj(mp);
    Gmat *H = MdlPrms_get_obs_mat(mp);
    Gmat *F = MdlPrms_get_sys_mat(mp);
    Gdiag *R = MdlPrms_get_obs_noise(mp);

    if (update_inie == 1) {
        Gvec *mu0 = MdlPrms_get_inie(mp);
        gsl_vector_memcpy(mu0, T->Tmu0);
        mygsl_vector_const_div(mu0, ntsd);
    }
    /* H = Tyx Txx^-1, F = Txx1 Tx1x1^-1 */
    gsl_matrix_memcpy(H, T->Tyx);
    mygsl_A_prod_invB(H, T->Txx, T->LU, T->p, T->w);
    gsl_matrix_memcpy(F, T->Txx1);
    mygsl_A_prod_invB(F, T->Tx1x1, T->LU, T->p, T->w);

    /* R_i = (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp; row i of HT = H Txx' is Txx h_i. */
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, H, T->Txx, 0.0, T->HT);
    /* The two dot products are summed in index order, as the reference ddot does. */
    size_t K = H->size2;
    for (int i = 0; i < nobj; i++) {
        size_t k = static_cast<size_t>(i);
        const double *h = H->data + k * H->tda, *tyx = T->Tyx->data + k * T->Tyx->tda;
        const double *ht = T->HT->data + k * T->HT->tda;
        double a = gsl_vector_get(T->Tyy, k), b = 0.0, c = 0.0;
        for (size_t j = 0; j < K; j++) b += h[j] * tyx[j];
        for (size_t j = 0; j < K; j++) c += h[j] * ht[j];
        gsl_vector_set(R, k, (a - 2 * b + c) / nsamp);
    }
    if (equal_obsn == 1) gsl_vector_set_all(R, mygsl_vector_sum(R) / nobj);
}

void Data_Recovering(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X)
{
    REQUIRE(eY != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Gmat_get_ncol(eY) == Stat_get_ntp(X));
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    int ntp = Stat_get_ntp(X);
    for (int n = 1; n <= ntp; n++) {
        const Gvec *m = kind == 'p' ? Stat_get_mean(X, 'p', n - 1) : Stat_get_mean(X, kind, n);
        gsl_vector_view col = gsl_matrix_column(eY, static_cast<size_t>(n - 1));
        gsl_blas_dgemv(CblasNoTrans, 1.0, H, m, 0.0, &col.vector);
    }
}
