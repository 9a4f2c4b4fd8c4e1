#include "engine/recover.h"

#include "engine/threads.h"
#include "util/own.h"
#include "util/util.h"

void Data_Recovering(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X)
{
    REQUIRE(eY != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Gmat_get_ncol(eY) == Stat_get_ntp(X));
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    REQUIRE(Gmat_get_nrow(eY) == Gmat_get_nrow(H));
    int ntp = Stat_get_ntp(X);
    size_t K = H->size2, T = static_cast<size_t>(ntp);
    /* S := the state means by time point (K x ntp); eY := H S, block by block of genes */
    Own<Gmat> S(gsl_matrix_alloc(K, T));
    for (int n = 1; n <= ntp; n++) {
        const Gvec *m = kind == 'p' ? X->pred_exp[n - 1] : kind == 'f' ? X->filt_exp[n] : X->smth_exp[n];
        gsl_vector_view col = gsl_matrix_column(S.get(), static_cast<size_t>(n - 1));
        gsl_vector_memcpy(&col.vector, m);
    }
    const Gmat *Sm = S.get();
    Engine_for_blocks(Gmat_get_nrow(H), [H, Sm, eY, K, T](int, int first, int len) {
        size_t i0 = static_cast<size_t>(first), n = static_cast<size_t>(len);
        gsl_matrix_const_view Hb = gsl_matrix_const_submatrix(H, i0, 0, n, K);
        gsl_matrix_view Eb = gsl_matrix_submatrix(eY, i0, 0, n, T);
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, &Hb.matrix, Sm, 0.0, &Eb.matrix);
    });
}
