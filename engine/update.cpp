#include "engine/update.h"

#include "util/util.h"

void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie)
{
    REQUIRE(mp != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(T != nullptr);
    REQUIRE(Gmat_get_nrow(T->Tyx) == MdlPrms_get_nobj(mp));
    REQUIRE(Gvec_get_dim(T->Tmu0) == MdlPrms_get_sdim(mp));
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
    mygsl_A_prod_invB(H, T->Txx, T->LU, T->p);
    gsl_matrix_memcpy(F, T->Txx1);
    mygsl_A_prod_invB(F, T->Tx1x1, T->LU, T->p);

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
