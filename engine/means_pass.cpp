/*
 * Runs the filter and smoother of one replicate for its means alone, with every variance, gain and
 * factor taken from a finished workspace L. The forward sweep copies what L holds for a time
 * point, forms the mean there and adds to llh where the point is observed. The backward sweep then
 * does the same with the smoother gains.
 */
#include "engine/means_pass.h"

#include "engine/filter.h"
#include "engine/smoother.h"
#include "util/util.h"

void Kalman_Means_over(Stat *X, const TSdat *Y, const MdlPrms *mp, const Stat *L)
{
    REQUIRE(X != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(L != nullptr && L != X);
    REQUIRE(TSdat_get_ntp(Y) == Stat_get_ntp(X));
    REQUIRE(Stat_get_ntp(L) == Stat_get_ntp(X));
    REQUIRE(MdlPrms_get_sdim(mp) == Stat_get_sdim(X));
    REQUIRE(Stat_get_sdim(L) == Stat_get_sdim(X));
    REQUIRE(X->proj_ready == TRUE);
    REQUIRE(X->nobj == TSdat_get_nobj(Y));
    REQUIRE(L->nsmth == 0 && L->lagone_done == TRUE);
    const int ntp = Stat_get_ntp(X);
    const size_t N = static_cast<size_t>(ntp);
    gsl_vector_memcpy(X->filt_exp[0], MdlPrms_get_inie(mp));
    gsl_matrix_memcpy(X->filt_var[0], L->filt_var[0]);
    gsl_vector_memcpy(X->lndetP, L->lndetP);
    gsl_vector_memcpy(X->lndetMt, L->lndetMt);
    X->llh = 0.0;
    X->ndata = 0;
    // Slot n holds the prediction for t = n + 1: with ntp = 3, pred_exp[0] leads to filt_exp[1]
    // and pred_exp[2] to filt_exp[3].
    for (int n = 0; n < ntp; n++) {
        const size_t k = static_cast<size_t>(n);
        gsl_matrix_memcpy(X->FVs[k], L->FVs[k]);
        gsl_matrix_memcpy(X->pred_var[k], L->pred_var[k]);
        gsl_matrix_memcpy(X->iVs[k], L->iVs[k]);
        Kalf_pred_mean(X, n, mp);
        const int t = n + 1;
        gsl_matrix_memcpy(X->filt_var[t], L->filt_var[t]);
        if (TSdat_is_observed(Y, t) != 1) {
            gsl_vector_memcpy(X->filt_exp[t], X->pred_exp[n]);
            continue;
        }
        /* the factor of M at t and its pivots as the full pass made them */
        gsl_matrix_memcpy(X->filt_LU[t], L->filt_LU[t]);
        gsl_vector_memcpy(X->filt_piv[t], L->filt_piv[t]);
        // Pivots are stored as doubles, so each is cast back to an index; X->p is refilled at
        // every observed point.
        for (size_t j = 0; j < X->p->size; j++) X->p->data[j] = static_cast<size_t>(gsl_vector_get(L->filt_piv[t], j));
        Kalf_filt_mean(X, t, X->filt_LU[t], X->p);
        X->lndetM = gsl_vector_get(L->lndetMt, static_cast<size_t>(t));
        // Set before Kalf_loglik, which requires ndata to equal its time point.
        X->ndata = t;
        Kalf_loglik(X, t, Y, mp);
    }
    /* the smoother's means with L's gains; its variances and the lag-one covariances as L has them */
    gsl_vector_memcpy(X->smth_exp[N], X->filt_exp[N]);
    gsl_matrix_memcpy(X->smth_var[N], L->smth_var[N]);
    for (int n = ntp - 1; n >= 0; n--) {
        const size_t k = static_cast<size_t>(n);
        gsl_matrix_memcpy(X->smth_gain[k], L->smth_gain[k]);
        gsl_matrix_memcpy(X->smth_var[k], L->smth_var[k]);
        gsl_matrix_memcpy(X->lagone_cov[k], L->lagone_cov[k]);
        Kals_smth_mean(X, n, X->smth_gain[k]);
    }
    X->nsmth = 0;
    X->lagone_done = TRUE;
    // The projection counts as used: another call fails its check until one is loaded again.
    X->proj_ready = FALSE;
}
