/* The E-step's passes of a replicate whose variances another replicate's passes have made: the
 * variances, gains and lag-one covariances of the filter and smoother depend on the model and on
 * which points are observed with which genes, not on the data, so a replicate observed as another
 * one is (GeneProducts_same_variances) needs only the means and its log-likelihood. The means are
 * formed by the calls of the full passes, so the workspace ends bit for bit as they leave it. */
#ifndef KORVEL_ENGINE_MEANS_PASS_H
#define KORVEL_ENGINE_MEANS_PASS_H

#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* X := what Kalman_Filter_projected, Kalman_Smoother and Lagone_Cov2 with mp would leave in it for
 * Y, from the projection given to X (GeneProducts_load) and the workspace L of those three passes
 * with mp over a replicate observed as Y is: L's variances, gains, factors and lag-one
 * covariances copied, the means, the innovations and llh formed for Y. L is only read. */
void Kalman_Means_over(Stat *X, const TSdat *Y, const MdlPrms *mp, const Stat *L);

#endif
