/* EdgesTrees: the boosted regression trees (XGBoost's C API) that refine one target's candidate
 * regulators: their settings and the candidates' importances. */
#ifndef KORVEL_EDGES_EDGES_TREES_H
#define KORVEL_EDGES_EDGES_TREES_H

#include "edges/edges.h"

/* The settings of the refinement, with their defaults. */
struct EdgesTrees {
    int candidates = 20;     /* candidate regulators per target, >= 1 */
    int trees = 30;          /* boosting rounds, >= 1 */
    int depth = 3;           /* depth of a tree, >= 1 */
    double eta = 0.1;        /* learning rate, in (0, 1] */
    double subsample = 0.8;  /* share of the transitions each tree sees, in (0, 1] */
    double colsample = 0.8;  /* share of the inputs each tree sees, in (0, 1] */
};

/* importance[k] for the ncand candidate regulators cand[0..ncand-1] of target r: the total gain of
 * the trees' splits on each candidate, the self term left out, normalised to sum 1 (all 0 when no
 * split uses a candidate). One thread, the seed fixed by r: the same numbers on every run. The
 * trees fit y_r(t) on y_r(t-1) and the candidates' y_c(t-1) over the transitions where y_r(t) is
 * observed, a missing cell left to the trees' own handling of missing values. */
void EdgesTrees_importance(const EdgeData *e, int r, const Edge *cand, int ncand, const EdgesTrees *t,
                           double *importance);

#endif
