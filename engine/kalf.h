/* The estimation engine over the workspace Stat: the Kalman filter in information form with the
 * log-likelihood, the fixed-interval smoother and lag-one covariances, the sufficient statistics
 * Suff of the E-step, the closed-form M-step, and the mapping of state means to data space.
 * Nothing here allocates; nothing forms an nobj x nobj matrix. */
#ifndef KORVEL_ENGINE_KALF_H
#define KORVEL_ENGINE_KALF_H

#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* Forward pass over replicate Y with parameters mp: filt[0] := (mu0, V0), llh := 0, then
 * Kalf_pred(n) and Kalf_filt(n+1) for n = 0..ntp-1. Requires TSdat_get_ntp(Y) == Stat_get_ntp(X). */
void Kalman_Filter(Stat *X, const TSdat *Y, const MdlPrms *mp);
/* From slot n (0..ntp-1): FVs[n] = F V(n|n), x(n+1|n) = F x(n|n), P(n+1|n) = Q + FVs[n] F',
 * iVs[n] = P(n+1|n)^-1. */
void Kalf_pred(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* Update at time point n (1..ntp): with data and the log-likelihood term when n is observed,
 * otherwise without data. */
void Kalf_filt(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* Unobserved n: the filtered estimate is the prediction. */
void Kalf_filt_no_data(Stat *X, int n, const TSdat *Y);
/* Observed n: M = P^-1 + H' R^-1 H, x(n|n) = x(n|n-1) + M^-1 H' R^-1 e, V(n|n) = (I - K H) P with
 * K = M^-1 H' R^-1. R^-1 H, H' R^-1 H and ln R are formed at the first observed point of Y. */
void Kalf_filt_with_data(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);
/* Adds the Gaussian log-density of the innovation of observed n to llh; requires the update with
 * data at n to be the last update. */
void Kalf_loglik(Stat *X, int n, const TSdat *Y, const MdlPrms *mp);

/* Backward pass: Kals_start_smth, then Kals_smth(n) for n = ntp-1..0. */
void Kalman_Smoother(Stat *X, const MdlPrms *mp);
/* smth[ntp] := filt[ntp]. */
void Kals_start_smth(Stat *X, const MdlPrms *mp);
/* J(n) = FVs[n]' iVs[n], x(n|T) = x(n|n) + J (x(n+1|T) - x(n+1|n)),
 * V(n|T) = V(n|n) + J (V(n+1|T) - P(n+1|n)) J'. Requires slot n+1 smoothed. */
void Kals_smth(Stat *X, int n);
/* lagone_cov[n] := J(n) smth_var[n+1] for n = 0..ntp-1; requires the smoothing pass. */
void Lagone_Cov2(Stat *X, const MdlPrms *mp);

/* T := the statistics of replicate Y after filter, smoother and lag-one passes in X. */
void Sufficient_Stats(Suff *T, const TSdat *Y, const Stat *X);
/* A's six statistics += B's. */
void Suff_add(Suff *A, const Suff *B);
/* M-step from the totals T over the data set Ys: optionally mu0 := Tmu0 / ntsd; H := Tyx Txx^-1;
 * F := Txx1 Tx1x1^-1; R_i := (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp, all R_i := their mean
 * when equal_obsn is 1. Q and V0 stay. */
void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie);

/* Column n-1 of eY (nobj x ntp) := H times the state mean of time point n for kind 'p'
 * (pred_exp[n-1]), 'f' (filt_exp[n]) or 's' (smth_exp[n]). */
void Data_Recovering(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X);

#endif
