#include "engine/recover.h"

#include "util/util.h"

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
        const Gvec *m = kind == 'p' ? X->pred_exp[n - 1] : kind == 'f' ? X->filt_exp[n] : X->smth_exp[n];
        gsl_vector_view col = gsl_matrix_column(eY, static_cast<size_t>(n - 1));
        gsl_blas_dgemv(CblasNoTrans, 1.0, H, m, 0.0, &col.vector);
    }
}
