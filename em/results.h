/* EmResults: every result file of a fit, written in one place: bic.dat, starts.tsv and
 * em_trace.tsv of the starts, the six files of the normalised model and the estimate files of the
 * kept run (its predicted, filtered and smoothed states and data of every replicate, written side
 * by side). Each file goes through OutFile; the caller puts them in place together. */
#ifndef KORVEL_EM_RESULTS_H
#define KORVEL_EM_RESULTS_H

#include <cstdio>

#include "em/repli.h"
#include "em/starts.h"

/* Reruns filter and smoother over every replicate with r's model and writes the six state and
 * data estimate files; leaves the workspace zeroed. */
void Repli_write_estXY(Repli *r);
/* Writes the R matrices of Zs side by side: states (names null) to state_<kind>.dat, data
 * (names of the rows) to data_<kind>.dat; kind 'p', 'f' or 's'. */
void output_XY(Gmat **Zs, char **names, int R, char kind);

/* Every result file of a fit whose kept run is kept (start kept_start of the nstart of starts,
 * whose records are complete): bic.dat, starts.tsv and em_trace.tsv; then, unless the kept run
 * failed numerically, the kept model normalised (MdlPrms_constrain) and its six files, and the
 * estimate files. Returns FALSE when the kept run failed (the first three files alone), else TRUE. */
int EmResults_write(Repli *kept, const RepliStarts *starts, int kept_start, int nstart);
/* The generator index of the one generator of a fit; third field of bic.dat. */
#define EM_GENERATOR_INDEX 1

/* Writes "bic.dat": K, nstart, index, llh, BIC and the two status words. */
void Repli_write_bic(const Repli *r, int nstart, int index);

/* The summary of the complete records, kept the start number of the kept run (1..n): a header
 * line, then one tab-separated line per start, in start order:
 *   start iterations llh monotone converged status failed_at nfall maxfall lastdiff kept gap
 * iterations counts E-steps; monotone and converged are the words of bic.dat; status is failed
 * when the final log-likelihood is not finite (RepliStart_failed), else ok; failed_at is the first
 * E-step whose log-likelihood was not finite, NA when there was none; kept is TRUE or FALSE; gap
 * is RepliStarts_gap (NA for a failed start).
 * Reals are written "%.17g" (they read back exactly), NA when not a number, Inf or -Inf when
 * infinite. RepliStarts_write writes it to "starts.tsv" through OutFile. */
void RepliStarts_print(FILE *fp, const RepliStarts *s, int kept);
void RepliStarts_write(const RepliStarts *s, int kept);
/* The log-likelihood of every start by iteration, from the complete records: a header line
 *   start iteration llh
 * then one line per point of each start's trace, starts in order: iteration is the number of
 * E-steps done (under accel only the accepted points of the cycles are there), llh as in the
 * summary. RepliStarts_write_trace writes it to "em_trace.tsv" through OutFile. */
void RepliStarts_print_trace(FILE *fp, const RepliStarts *s);
void RepliStarts_write_trace(const RepliStarts *s);

#endif
