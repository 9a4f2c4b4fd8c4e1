/* The E-step statistics: one replicate's smoothed states and data condensed into the six sums of
 * Suff, and the sum of replicates' statistics into a total. */
#ifndef KORVEL_ENGINE_SUFF_STATS_H
#define KORVEL_ENGINE_SUFF_STATS_H

#include "engine/stat.h"
#include "tsdat/tsdat.h"

/* T := the statistics of replicate Y after filter, smoother and lag-one passes in X. */
void Sufficient_Stats(Suff *T, const TSdat *Y, const Stat *X);
/* The statistics over the states alone (SUFF_STATE_STATISTICS); those over the data of a fit come
 * from GeneProducts_data_stats (engine/gene_products.h) once every replicate's states are
 * taken. */
void Sufficient_Stats_states(Suff *T, const TSdat *Y, const Stat *X);
/* A's six statistics += B's. */
void Suff_add(Suff *A, const Suff *B);
/* A's statistics over the states += B's. */
void Suff_add_states(Suff *A, const Suff *B);

#endif
