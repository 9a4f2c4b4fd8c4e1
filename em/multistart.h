/* The multiple-start loop of the estimation: every start's model drawn in a fixed order, the run
 * of each start, the rule that keeps the best run, and the BIC summary of the kept run. The loop
 * can be shared out among workers that each run a part of the starts. */
#ifndef KORVEL_EM_MULTISTART_H
#define KORVEL_EM_MULTISTART_H

#include "em/ipgen.h"
#include "em/repli.h"
#include "em/starts.h"

/* TRUE when a finished trial with log-likelihood trial replaces a kept run with kept: a trial
 * that is not finite never does; a finite trial replaces a kept run that is not finite;
 * otherwise trial > kept strictly, so a tie keeps the earlier run. */
int Repli_llh_better(double trial, double kept);
/* All nstart starts: kept runs start 1, trial every further start (start 2 from its drawn model,
 * each later start from a re-draw from replicate 0); the better run ends in kept, trial is reset.
 * Every start's result is recorded in rec as it finishes when rec is not null (a loop of nstart
 * starts). Returns the start number of the kept run. */
int Repli_iterate(Repli *kept, Repli *trial, int nstart, IPgen *ipg, RepliStarts *rec = nullptr);
/* Called right before a start runs, with the run that will run it and the start number (1..). */
typedef void (*Repli_start_hook)(Repli *run, int start, void *ctx);
/* The share of the starts of one of nparts workers: start k runs here when (k-1) % nparts ==
 * part. Every start's model is drawn (or re-drawn) in the order of Repli_iterate whether it runs
 * here or not, so a start runs from the same model wherever it runs. Afterwards kept holds the
 * best of the starts run here under Repli_llh_better in start order; returns its start number,
 * or 0 when no start ran here. hook may be null. When rec is not null (a loop of nstart starts),
 * the result of every start run here is recorded in it as the start finishes, before the choice
 * of the better run. Repli_iterate is the share of the only part. */
int Repli_iterate_part(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int part, int nparts,
                       Repli_start_hook hook, void *ctx, RepliStarts *rec = nullptr);
/* The single process's loop taken up at start first (1..nstart + 1, nstart + 1 when every start
 * is done) with best the start number of the kept run so far (0 when first is 1): the runs, the
 * generator and rec hold the state the loop had when start first was about to begin or paused in
 * its run (kept running start 1, trial any later one; trial's model drawn and the generator past
 * the draws of start first). Returns the start number of the kept run. */
int Repli_iterate_from(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int first, int best,
                       Repli_start_hook hook, void *ctx, RepliStarts *rec);
/* The index (into starts and llhs, n >= 1 entries, start numbers distinct) of the run that the
 * multiple-start loop keeps among finished runs: Repli_llh_better applied in start order. */
int Repli_pick_start(const int *starts, const double *llhs, int n);
/* P = (K+1) N + (K+1) K / 2, plus K when update_inie: the free parameters of the model, H (N K)
 * and R (N), and of F's K^2 entries K (K+1) / 2, because with Q = I fixed a rotation of the
 * states (K (K-1) / 2 angles) changes H and F but not the model of the data. */
long Repli_get_nparams(const Repli *r);
/* -2 llh + ln(nsamp) P, P of Repli_get_nparams. */
double Repli_get_bic(const Repli *r);

#endif
