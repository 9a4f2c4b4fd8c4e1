/* Edges: gene-to-gene edges from the lag-one transitions of a data set. For an ordered pair of
 * genes (regulator c, target r, c != r) the score is the partial correlation of y_r(t) with
 * y_c(t-1) given y_r(t-1) over the pooled transitions of every replicate where the pair's three
 * cells are observed: how much the regulator's level before adds to the target's own past in
 * predicting it. Beside it, the same score on replicate subsets (each replicate left out in turn,
 * or with two replicates each alone) gives its spread. Every pair comes from matrix products of
 * gene blocks; only the kept edges are stored. */
#ifndef KORVEL_EDGES_EDGES_H
#define KORVEL_EDGES_EDGES_H

#include "files/files.h"

#include <cstdio>
#include <string>
#include <vector>

#include "numeric/types.h"
#include "tsdat/tsdat.h"

#define EDGES_TOP_DEFAULT 10000
/* Edges one run keeps at most: every engine thread holds up to that many while it scores, so that
 * the memory stays bounded whatever --top asks (about 40 bytes an edge and thread). */
#define EDGES_TOP_MAX 1000000L
#define EDGES_MIN_TRANSITIONS 4
/* Transitions a pair needs to be ranked when the data hold that many (with fewer, all of them):
 * below it, a partial correlation near +-1 comes by chance too often to lead a ranking (with 4
 * transitions, one degree of freedom, |score| > 0.99 in 9% of unrelated pairs; with 8, in 0.002%). */
#define EDGES_PAIR_MIN_TRANSITIONS 8
/* Data with fewer transitions than this get a warning. */
#define EDGES_FEW_TRANSITIONS 20
/* A gene with at most this share of the median gene's transitions gets named in a warning. */
#define EDGES_FEW_SHARE 0.5
/* The stages of a ranking, as EdgesOpts.on_targets names them. */
#define EDGES_STAGE_SCORE "scoring pairs"
#define EDGES_STAGE_TREES "fitting trees"
#define EDGES_STAGE_PLACE "placing candidates"

/* The lag-one transitions of a data set: a transition joins two consecutive grid points of one
 * replicate that are both observed (a gap breaks the chain; none crosses replicates). Column j of
 * A holds the values at the later point, of B those at the earlier one, each gene standardised
 * over its observed cells of that matrix; a missing cell is 0 with 0 in the mask. */
struct EdgeData {
    int nobj;
    int m;             /* transitions of all replicates */
    int nrep;          /* replicates */
    Gmat *A, *B;       /* nobj x m; owned */
    Gmat *MA, *MB;     /* nobj x m, 1 observed, 0 missing; owned */
    std::vector<int> rep0; /* nrep + 1: the transitions of replicate k are rep0[k] .. rep0[k+1]-1 */
    bool complete;     /* no cell missing in A or B */
    std::vector<int> gene_m; /* nobj: the transitions with both of the gene's cells observed */
    int grid_steps;    /* steps between consecutive grid points, over every replicate */
    int gaps;          /* grid points of the replicates that are not observed */
};

/* The transitions of Ys; FALSE with *why when there are fewer than EDGES_MIN_TRANSITIONS or a gene
 * does not vary over them (named), the data then released. */
EdgeData *EdgeData_new(const TSdatA *Ys, std::string *why);
void EdgeData_free(EdgeData *e);
OWN_RELEASE(EdgeData, EdgeData_free);

/* One kept edge. */
struct Edge {
    int source, target; /* gene indices: the regulator c, the target r */
    double score;       /* the partial correlation over every replicate */
    double smin, smax;  /* the least and largest over the replicate subsets; NAN when there are none */
    int consistent;     /* TRUE when every subset's score has the pooled one's sign; -1 when there are none */
    int n;              /* transitions the pair uses */
    double evidence;    /* Edges_evidence(score, n): what the lagged ranking orders by */
    double importance = NAN; /* the refined ranking's importance; NAN outside its candidates */
    long rank = 0;      /* place in the written order, from 1 */
};

struct EdgesOpts {
    long top;        /* edges kept, the first of the ranking, >= 1 */
    bool consistent; /* keep only edges whose sign holds in every subset */
    bool force_masked; /* form every pair's sums with the masks even without a missing cell (tests) */
    /* called as the targets go through a stage of the ranking (EDGES_STAGE_*): once a block of
     * targets is scored, once a target's trees are fitted, once a block of targets is counted,
     * with the targets of the stage done so far and all of them, one call at a time (from
     * whichever thread finished); null for none */
    void (*on_targets)(const char *stage, long done, long total, void *ctx) = nullptr;
    void *targets_ctx = nullptr;
};

/* The certainty of a score r over n transitions, the t-like statistic r sqrt((n - 3) / (1 - r^2))
 * (1 - r^2 taken at least DBL_EPSILON): it grows with |r| and with n, so that of two equal scores
 * the one over more transitions leads. */
double Edges_evidence(double r, int n);
/* The transitions a pair needs to be ranked, on data with m transitions: EDGES_PAIR_MIN_TRANSITIONS
 * or m when fewer. */
int Edges_min_transitions(int m);
/* The warnings of the data for gene edges, one line each (no newline): few transitions (with their
 * number and what limits them), genes with far fewer transitions than the others (named). */
std::vector<std::string> Edges_warnings(const EdgeData *e, char *const *names);

/* The edges a run with --top top keeps at most on nobj genes: top, or every ordered pair of
 * distinct genes when there are fewer. */
long Edges_kept_at_most(long top, int nobj);
/* Bytes the kept edges can take while threads score them, and once merged. */
double Edges_memory_bytes(long kept, int threads);

/* The replicate subsets of nrep replicates: each replicate left out in turn when there are three
 * or more, each alone with two, none with one; subset s holds replicate k when bit k of the
 * returned mask s is set. */
std::vector<unsigned long> Edges_subsets(int nrep);
/* The order of the lagged ranking: larger |evidence| first, then the names of source and target,
 * then their indices. */
bool Edges_lagged_before(const Edge &x, const Edge &y, char *const *names);
/* The best candidate regulators of every target by the lagged ranking, for a ranking that refines
 * them: m per target at most; on return cand[r * m .. r * m + ncand[r] - 1] are target r's, in the
 * lagged order (whatever --consistent asks). */
struct EdgesScreen {
    int m;
    std::vector<Edge> cand;
    std::vector<int> ncand;
};
/* The kept edges of e in the lagged order (rank set to the place); pairs whose score is not a
 * number or that use fewer than Edges_min_transitions(e->m) transitions are never kept. With
 * screen (its m >= 1) also the candidates of every target, and then the first
 * o->top + nobj * m pairs are kept. The thread pool's threads (numeric/thread_pool.h) run the gene
 * blocks; the result does not depend on their number. */
std::vector<Edge> Edges_rank(const EdgeData *e, const EdgesOpts *o, char *const *names, EdgesScreen *screen = nullptr);
/* above[k] := the ranked pairs (as Edges_rank ranks them) whose |evidence| is at most level[k - 1]
 * and above level[k], for levels in decreasing order (above has level.size() + 1 entries; the
 * first counts the pairs above every level, the last those at or below every level), so that
 * above[0] + .. + above[k] pairs lie above level[k]. On the thread pool's threads; the same counts
 * for any number. With o, its on_targets hears of the blocks counted (EDGES_STAGE_PLACE). */
void Edges_count_above(const EdgeData *e, const std::vector<double> &level, std::vector<long> *above,
                       const EdgesOpts *o = nullptr);
/* The score of regulator c on target r over the transitions of the replicates in the mask reps,
 * summed one transition at a time (the reference of the blocked products); NAN when undefined.
 * *n := the transitions used. */
double Edges_pair_score(const EdgeData *e, int c, int r, unsigned long reps, int *n);
/* gene_edges.tsv: a header line, then one line per edge: source target score score_min score_max
 * consistent n evidence importance rank, the names as every table writes text (util/tsv.h), the
 * reals "%.17g", score_min, score_max and consistent empty without subsets, importance NA outside
 * the refined ranking's candidates; with top (one module number per gene, 0 for none, or null)
 * also source_module and target_module. */
void Edges_print(FILE *fp, const std::vector<Edge> &edges, char *const *names, const std::vector<int> *top = nullptr);

#endif
