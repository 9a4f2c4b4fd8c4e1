/* The forward pass of the engine: the Kalman filter in information form over one replicate, with
 * its log-likelihood, into the workspace Stat. The data enter only through their projection
 * (engine/gene_products.h), so the pass works in the state dimension; unobserved time points are
 * bridged by prediction alone. */
#ifndef KORVEL_ENGINE_FILTER_H
#define KORVEL_ENGINE_FILTER_H

#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* Forward pass over replicate Y with parameters mp: the projection of Y alone, then
 * Kalman_Filter_projected. Requires TSdat_get_ntp(Y) == Stat_get_ntp(X). */
void Kalman_Filter(Stat *X, const TSdat *Y, const MdlPrms *mp);
/* Forward pass over Y from the projection given to X (GeneProducts_load): filt[0] := (mu0, V0),
 * llh := 0, then Kalf_pred(n) and Kalf_filt(n+1) for n = 0..ntp-1. The projection serves this
 * pass only. */
void Kalman_Filter_projected(Stat *X, const TSdat *Y, const MdlPrms *mp);
/* From slot n (0..ntp-1): FVs[n] = F V(n|n), x(n+1|n) = F x(n|n), P(n+1|n) = Q + FVs[n] F',
 * iVs[n] = P(n+1|n)^-1. Y is only checked, not read: the documented signature of the step has it. */
void Kalf_pred(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* The mean part of Kalf_pred: x(n+1|n) = F x(n|n) alone. */
void Kalf_pred_mean(Stat *X, int n, const MdlPrms *mp);
/* Update at time point n (1..ntp): with data and the log-likelihood term when n is observed,
 * otherwise without data. */
void Kalf_filt(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* Unobserved n: the filtered estimate is the prediction. */
void Kalf_filt_no_data(Stat *X, int n, const TSdat *Y);
/* Observed n: M = P^-1 + H' R^-1 H, x(n|n) = x(n|n-1) + M^-1 H' R^-1 e, V(n|n) = (I - K H) P = M^-1
 * with K = M^-1 H' R^-1. Without a projection given to X, that of Y is formed at its first observed
 * point. */
void Kalf_filt_with_data(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* The mean part of the update with data at observed n (1..ntp), with LU, p the factor of its M:
 * the innovation's H' R^-1 e and e' R^-1 e, Ke = M^-1 H' R^-1 e and x(n|n) = x(n|n-1) + Ke. The
 * update above factorises M into filt_LU[n], keeps its pivots in filt_piv[n] and ln det M in
 * lndetMt[n], and calls this. */
void Kalf_filt_mean(Stat *X, int n, const Gmat *LU, const gsl_permutation *p);
/* Adds the Gaussian log-density of the innovation of observed n to llh; requires the update with
 * data at n to be the last update. */
void Kalf_loglik(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);

#endif
