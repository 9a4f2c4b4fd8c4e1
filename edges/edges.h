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
};

struct EdgesOpts {
    long top;        /* edges kept, the strongest by |score|, >= 1 */
    bool consistent; /* keep only edges whose sign holds in every subset */
    bool force_masked; /* form every pair's sums with the masks even without a missing cell (tests) */
    /* called once a block of targets is scored, with the targets scored so far and all of them,
     * one call at a time (from whichever thread finished the block); null for none */
    void (*on_targets)(long done, long total, void *ctx) = nullptr;
    void *targets_ctx = nullptr;
};

/* The edges a run with --top top keeps at most on nobj genes: top, or every ordered pair of
 * distinct genes when there are fewer. */
long Edges_kept_at_most(long top, int nobj);
/* Bytes the kept edges can take while threads score them, and once merged. */
double Edges_memory_bytes(long kept, int threads);

/* The replicate subsets of nrep replicates: each replicate left out in turn when there are three
 * or more, each alone with two, none with one; subset s holds replicate k when bit k of the
 * returned mask s is set. */
std::vector<unsigned long> Edges_subsets(int nrep);
/* The kept edges of e, ordered by |score| (largest first), then by the names of source and target
 * (names, nobj), then by their indices; pairs whose score is not a number are never kept. The
 * thread pool's threads (numeric/thread_pool.h) run the gene blocks; the result does not depend
 * on their number. */
std::vector<Edge> Edges_rank(const EdgeData *e, const EdgesOpts *o, char *const *names);
/* The score of regulator c on target r over the transitions of the replicates in the mask reps,
 * summed one transition at a time (the reference of the blocked products); NAN when undefined.
 * *n := the transitions used. */
double Edges_pair_score(const EdgeData *e, int c, int r, unsigned long reps, int *n);
/* gene_edges.tsv: a header line, then one line per edge: source target score score_min score_max
 * consistent n, the names as every table writes text (util/tsv.h), the reals "%.17g", score_min, score_max and consistent empty without subsets; with
 * top (one module number per gene, 0 for none, or null) also source_module and target_module. */
void Edges_print(FILE *fp, const std::vector<Edge> &edges, char *const *names, const std::vector<int> *top = nullptr);

#endif
