/* The E-step statistics: one replicate's smoothed states and data condensed into the six sums of
 * Suff, and the sum of replicates' statistics into a total. */
#ifndef KORVEL_ENGINE_SUFF_STATS_H
#define KORVEL_ENGINE_SUFF_STATS_H

#include "engine/stat.h"
#include "tsdat/tsdat.h"

/* T := the statistics of replicate Y after filter, smoother and lag-one passes in X. */
void Sufficient_Stats(Suff *T, const TSdat *Y, const Stat *X);
/* A's six statistics += B's. */
void Suff_add(Suff *A, const Suff *B);

#endif
