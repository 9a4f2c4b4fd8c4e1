#include "engine/update.h"

#include "numeric/thread_pool.h"
#include "util/util.h"

void Update_MdlPrms_states(MdlPrms *mp, Suff *T, int ntsd, int update_inie)
{
    REQUIRE(mp != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(ntsd >= 1);
    REQUIRE(Gvec_get_dim(T->Tmu0) == MdlPrms_get_sdim(mp));
    if (update_inie == 1) {
        Gvec *mu0 = MdlPrms_get_inie(mp);
        gsl_vector_memcpy(mu0, T->Tmu0);
        mygsl_vector_const_div(mu0, ntsd);
    }
    /* F = Txx1 Tx1x1^-1; the inverse of Txx for the rows of H */
    Gmat *F = MdlPrms_get_sys_mat(mp);
    gsl_matrix_memcpy(F, T->Txx1);
    mygsl_A_prod_invB(F, T->Tx1x1, T->LU, T->p);
    mygsl_LU_inv(T->iTxx, T->Txx, T->LU, T->p);
}

void Update_MdlPrms_rows(MdlPrms *mp, const Suff *T, const Gvec *Tyy, const Gmat *Tyx, Gmat *HT, int nsamp,
                         int first, int len)
{
    Gmat *H = MdlPrms_get_obs_mat(mp);
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    const size_t K = H->size2, i0 = static_cast<size_t>(first), n = static_cast<size_t>(len);
    REQUIRE(first >= 0 && len >= 1 && i0 + n <= H->size1);
    REQUIRE(Tyx->size1 == n && Tyx->size2 == K && HT->size1 == n && HT->size2 == K);
    REQUIRE(Tyy->size == H->size1);
    /* H = Tyx Txx^-1; R_i = (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp, row i of HT = H Txx'
     * being Txx h_i */
    gsl_matrix_view Hb = gsl_matrix_submatrix(H, i0, 0, n, K);
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Tyx, T->iTxx, 0.0, &Hb.matrix);
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &Hb.matrix, T->Txx, 0.0, HT);
    /* The two dot products are summed in index order. */
    for (size_t k = 0; k < n; k++) {
        const double *h = H->data + (i0 + k) * H->tda, *tyx = Tyx->data + k * Tyx->tda;
        const double *ht = HT->data + k * HT->tda;
        double a = gsl_vector_get(Tyy, i0 + k), b = 0.0, c = 0.0;
        for (size_t j = 0; j < K; j++) b += h[j] * tyx[j];
        for (size_t j = 0; j < K; j++) c += h[j] * ht[j];
        gsl_vector_set(R, i0 + k, (a - 2 * b + c) / nsamp);
    }
}

void Update_MdlPrms_equal_noise(MdlPrms *mp)
{
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    gsl_vector_set_all(R, mygsl_vector_sum(R) / MdlPrms_get_nobj(mp));
}

void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie)
{
    REQUIRE(mp != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(Gmat_get_nrow(T->Tyx) == MdlPrms_get_nobj(mp));
    REQUIRE(Gvec_get_dim(T->Tmu0) == MdlPrms_get_sdim(mp));
    int nsamp = TSdatA_get_nsamp(Ys);
    Update_MdlPrms_states(mp, T, TSdatA_get_ntsd(Ys), update_inie);
    const size_t K = static_cast<size_t>(MdlPrms_get_sdim(mp));
    ThreadPool_for_blocks(MdlPrms_get_nobj(mp), [mp, T, nsamp, K](int, int first, int len) {
        size_t i0 = static_cast<size_t>(first), n = static_cast<size_t>(len);
        gsl_matrix_const_view Tyx = gsl_matrix_const_submatrix(T->Tyx, i0, 0, n, K);
        gsl_matrix_view HT = gsl_matrix_submatrix(T->HT, i0, 0, n, K);
        Update_MdlPrms_rows(mp, T, T->Tyy, &Tyx.matrix, &HT.matrix, nsamp, first, len);
    });
    if (equal_obsn == 1) Update_MdlPrms_equal_noise(mp);
}
