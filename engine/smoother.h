/* The backward pass of the engine over the workspace Stat after a filter pass: the fixed-interval
 * (Rauch-Tung-Striebel) smoother and the lag-one covariances of the E-step. Allocates nothing. */
#ifndef KORVEL_ENGINE_SMOOTHER_H
#define KORVEL_ENGINE_SMOOTHER_H

#include "engine/stat.h"
#include "model/mdlprms.h"

/* Backward pass: Kals_start_smth, then Kals_smth(n) for n = ntp-1..0. mp is only checked, not
 * read: the documented signature of the pass has it. */
void Kalman_Smoother(Stat *X, const MdlPrms *mp);
/* smth[ntp] := filt[ntp]. mp is only checked, not read: the documented signature has it. */
void Kals_start_smth(Stat *X, const MdlPrms *mp);
/* J(n) = FVs[n]' iVs[n], x(n|T) = x(n|n) + J (x(n+1|T) - x(n+1|n)),
 * V(n|T) = V(n|n) + J (V(n+1|T) - P(n+1|n)) J'. Requires slot n+1 smoothed. */
void Kals_smth(Stat *X, int n);
/* Its mean part with the gain J of slot n: x(n|T) = x(n|n) + J (x(n+1|T) - x(n+1|n)). */
void Kals_smth_mean(Stat *X, int n, const Gmat *J);
/* lagone_cov[n] := J(n) smth_var[n+1] for n = 0..ntp-1; requires the smoothing pass. mp is only
 * checked, not read: the documented signature has it. */
void Lagone_Cov2(Stat *X, const MdlPrms *mp);

#endif
