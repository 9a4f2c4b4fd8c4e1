/* The data-driven start of the EM runs: a parameter set made from the data instead of drawn at
 * random. H spans the leading principal components of the genes x samples matrix, the states are
 * the data's projection on them, F and the state noise come from least squares on consecutive
 * states, and R from what the components leave of each gene. */
#ifndef KORVEL_EM_IPGEN_DATA_H
#define KORVEL_EM_IPGEN_DATA_H

#include "em/ipgen.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* Sets mp (nobj of Ys rows, sdim of ipg states) from every replicate of Ys and returns TRUE:
 *   Y (N x nsamp) the sample columns of the replicates in order, a missing cell the mean of its
 *     gene's observed values; Y'Y = V L V' (nsamp x nsamp, so that no N x N matrix is formed),
 *     the K leading eigenpairs; scores X = L^1/2 V' (K x nsamp), loadings U = Y V L^-1/2;
 *   over the pairs of states (x, x+) at consecutive grid time points of a replicate, from its
 *     first observed time point to its last, the state of a time point in a gap of the grid the
 *     linear interpolation of the observed ones around it:
 *     F0 = (sum x+ x')(sum x x')^-1, Q0 = mean of (x+ - F0 x)(x+ - F0 x)'; either sum, when it
 *     is not positive definite (fewer pairs than twice K), with 0.1 of its mean eigenvalue added
 *     to its diagonal;
 *   the states rescaled so that their noise is Q = I: S = Q0^1/2 (symmetric), H = U S,
 *     F = S^-1 F0 S;
 *   R_i = mean over gene i's observed cells of (y - U X)^2, at least 1e-3 of the variance of those
 *     cells; mu0 = mu0 1, V0 = sd0^2 I, Q = I, as in a draw.
 * Nothing is drawn. Returns FALSE with mp unchanged when the data cannot give K states: fewer
 * than K components above rounding, fewer than two pairs of consecutive time points, or
 * a sum that the added diagonal leaves singular. */
int IPgen_set_from_data(MdlPrms *mp, const IPgen *ipg, const TSdatA *Ys);

#endif
