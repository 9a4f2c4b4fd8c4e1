/* Repli: one EM estimation of the model from all replicates of a data set, from one starting
 * parameter set: E-steps (filter, smoother, lag-one step and statistics over every replicate)
 * alternate with closed-form M-steps until the log-likelihood settles or the iteration limit is
 * reached. Also the multiple-start loop, the BIC summary and the estimate files of the kept run. */
#ifndef KORVEL_EM_REPLI_H
#define KORVEL_EM_REPLI_H

#include <cstdio>

#include "em/ipgen.h"
#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"
#include "util/own.h"

struct Repli {
    int nloop;        /* largest number of E-steps of a run, >= 1 at the start of a run */
    int cloop;        /* E-steps begun in the current run */
    double cond;      /* convergence threshold on |llh change| */
    double pllh;      /* log-likelihood of the previous E-step; -1e30 when there is none */
    double cllh;      /* log-likelihood of the current E-step, summed over replicates */
    const TSdatA *Ys; /* the data set; shared, not owned */
    MdlPrms *mp;      /* the model being estimated, updated in place; owned */
    Stat *X;          /* filter and smoother workspace for every replicate in turn; owned */
    Suff *T;          /* statistics of one replicate; owned */
    Suff *sumT;       /* statistics summed over the replicates of the current E-step; owned */
    int monotone;     /* FALSE once a convergence test saw the log-likelihood fall */
    int converged;    /* FALSE when the run stopped at the iteration limit */
    int equal_obsn;   /* TRUE: one shared observation noise variance */
    int verbose;      /* TRUE: iteration log on standard error */
    int update_inie;  /* TRUE: re-estimate the initial state mean; counted by the BIC */
    double ridge;     /* added to the diagonals of sumT's Txx and Tx1x1 when > 0 */
    FILE *log;        /* stream of the iteration log; standard error unless set; not owned */
};

/* How a run iterates; the fields as in Repli. */
struct RepliOpts {
    int nloop;
    double cond;
    int equal_obsn;
    int update_inie;
    int verbose;
    double ridge;
};

/* A fresh run over Ys from mp, which it takes over, with the values of o (not tested here: a run
 * requires nloop >= 1 and ridge >= 0 when it starts). */
Repli *Repli_new(const TSdatA *Ys, MdlPrms *mp, const RepliOpts *o);
/* The stream the iteration log of verbose goes to (standard error by default). */
void Repli_set_log(Repli *r, FILE *fp);
/* Releases the run with its model, workspace and statistics (not the data). */
void Repli_free(Repli *r);
OWN_RELEASE(Repli, Repli_free);

/* The EM iteration from the current model (at most nloop E-steps and nloop-1 M-steps). */
void Repli_EM_algo(Repli *r);
/* One E-step over all replicates: cllh := the summed log-likelihood; then the ridge term. */
void Repli_estimate(Repli *r);
/* Adds ridge to the diagonals of Txx and Tx1x1 of sumT; requires ridge > 0. */
void Repli_ridge(Repli *r);
/* One M-step from sumT, then pllh := cllh, cllh := 0. */
void Repli_update(Repli *r);
void Repli_set_pllh(Repli *r);
/* cllh - pllh; a fall clears monotone. */
double Repli_diff_llh(Repli *r);
/* TRUE when cond > |cllh - pllh| (never for a change that is not a number). */
int Repli_converge(Repli *r);

const TSdat *Repli_get_Y(const Repli *r, int m);
int Repli_get_ntsd(const Repli *r);
int Repli_get_nobj(const Repli *r);
int Repli_get_sdim(const Repli *r);
int Repli_get_ntp(const Repli *r);
int Repli_get_nsamp(const Repli *r);
MdlPrms *Repli_get_mp(const Repli *r);
Stat *Repli_get_X(const Repli *r);
Suff *Repli_get_T(const Repli *r);
Suff *Repli_get_sumT(const Repli *r);
int Repli_get_nloop(const Repli *r); /* requires nloop >= 1 */
double Repli_get_cond(const Repli *r);
double Repli_get_cllh(const Repli *r);
double Repli_get_pllh(const Repli *r);
double Repli_get_ridge(const Repli *r); /* requires ridge >= 0 */
int Repli_get_cloop(const Repli *r);
void Repli_set_cloop(Repli *r, int n);
void Repli_incr_cloop(Repli *r);

/* TRUE when a finished trial with log-likelihood trial replaces a kept run with kept: a trial
 * that is not finite never does; a finite trial replaces a kept run that is not finite;
 * otherwise trial > kept strictly, so a tie keeps the earlier run. */
int Repli_llh_better(double trial, double kept);
/* All nstart starts: kept runs start 1, trial every further start (start 2 from its drawn model,
 * each later start from a re-draw from replicate 0); the better run ends in kept, trial is reset. */
void Repli_iterate(Repli *kept, Repli *trial, int nstart, IPgen *ipg);
/* Called right before a start runs, with the run that will run it and the start number (1..). */
typedef void (*Repli_start_hook)(Repli *run, int start, void *ctx);
/* The share of the starts of one of nparts workers: start k runs here when (k-1) % nparts ==
 * part. Every start's model is drawn (or re-drawn) in the order of Repli_iterate whether it runs
 * here or not, so a start runs from the same model wherever it runs. Afterwards kept holds the
 * best of the starts run here under Repli_llh_better in start order; returns its start number,
 * or 0 when no start ran here. hook may be null. Repli_iterate is the share of the only part. */
int Repli_iterate_part(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int part, int nparts,
                       Repli_start_hook hook, void *ctx);
/* The index (into starts and llhs, n >= 1 entries, start numbers distinct) of the run that the
 * multiple-start loop keeps among finished runs: Repli_llh_better applied in start order. */
int Repli_pick_start(const int *starts, const double *llhs, int n);
/* Exchanges the complete states of a and b. */
void Repli_swap(Repli *a, Repli *b);
/* Back to fresh: workspace and statistics zero, counters and flags as at creation; the model and
 * the settings stay. */
void Repli_set_zero(Repli *r);

/* -2 llh + ln(nsamp) P, P = (K+1) N + (K+1) K / 2, plus K when update_inie. */
double Repli_get_bic(const Repli *r);
/* Writes "bic.dat": K, nstart, index, llh, BIC and the two status words. */
void Repli_write_bic(const Repli *r, int nstart, int index);

/* Reruns filter and smoother over every replicate with r's model and writes the six state and
 * data estimate files; leaves the workspace zeroed. */
void Repli_write_estXY(Repli *r);
/* Writes the R matrices of Zs side by side: states (names null) to state_<kind>.dat, data
 * (names of the rows) to data_<kind>.dat; kind 'p', 'f' or 's'. */
void output_XY(Gmat **Zs, char **names, int R, char kind);

#endif
