/* EdgesRefined: the default ranking of gene edges, screen then refine. The lagged ranking picks
 * each target's strongest candidate regulators; boosted regression trees (XGBoost) predict the
 * target's level from its own and the candidates' levels one time point before, and their
 * importances rank the candidates; the order is the sum of the two ranks over all pairs. */
#ifndef KORVEL_EDGES_EDGES_REFINED_H
#define KORVEL_EDGES_EDGES_REFINED_H

#include <vector>

#include "edges/edges.h"
#include "edges/edges_trees.h"

/* The importances of every target's candidates in screen for the targets r with r % step == first
 * (the others' left 0), targets spread over the thread pool's threads: importance has
 * nobj * screen->m entries, laid out as screen->cand. With o, its on_targets hears of each target
 * fitted (EDGES_STAGE_TREES), out of this share's targets. */
void EdgesRefined_importances(const EdgeData *e, const EdgesScreen *screen, const EdgesTrees *t, int first, int step,
                              std::vector<double> *importance, const EdgesOpts *o = nullptr);

/* The refined order from the lagged ranking lagged (Edges_rank with screen, without --consistent),
 * its screen and the candidates' importances: every pair's lagged rank (its place by |evidence|)
 * plus its refined rank (its place by importance among the candidates; the candidates' count plus
 * one outside them), smaller first, ties in the lagged order. The first o->top edges (with
 * o->consistent only those consistent among them), rank set to the place. */
std::vector<Edge> EdgesRefined_order(const EdgeData *e, const EdgesOpts *o, char *const *names,
                                     const std::vector<Edge> &lagged, const EdgesScreen *screen,
                                     const std::vector<double> &importance);

/* The whole refined ranking on one process: Edges_rank with a screen of t->candidates, the
 * importances of every target, the order. */
std::vector<Edge> EdgesRefined_rank(const EdgeData *e, const EdgesOpts *o, const EdgesTrees *t, char *const *names);

#endif
