/* RepliStarts: what every start of the multiple-start loop ended with, one record per start in
 * start order. The loop fills a record as each start finishes; the records move between processes
 * as doubles; the program writes them as the per-start summary "starts.tsv". */
#ifndef KORVEL_EM_STARTS_H
#define KORVEL_EM_STARTS_H

#include <cstddef>
#include <cstdio>

#include "em/repli.h"
#include "util/own.h"

#define REPLI_STARTS_FILE "starts.tsv"

/* One start's outcome: its number and the result fields of its run (REPLI_RESULT_FIELDS) as the
 * run finished, so that a field added to a run is kept, exchanged and reset here too. */
struct RepliStart {
    int start; /* 1..n; 0 while the start is not recorded in this process */
#define REPLI_RESULT_FIELD(type, name, fresh, what) type name;
    REPLI_RESULT_FIELDS(REPLI_RESULT_FIELD)
#undef REPLI_RESULT_FIELD
};

struct RepliStarts {
    RepliStart *v; /* n records, start k at v[k - 1]; owned */
    int n;         /* starts of the loop, >= 1 */
};

/* The records of a loop of nstart starts (nstart <= 1: its one start), none recorded. */
RepliStarts *RepliStarts_new(int nstart);
void RepliStarts_free(RepliStarts *s);
OWN_RELEASE(RepliStarts, RepliStarts_free);

int RepliStarts_get_n(const RepliStarts *s);
/* The record of start (1..n); its start field is 0 while the start is not recorded. */
const RepliStart *RepliStarts_get(const RepliStarts *s, int start);
/* Records the result fields of r, the finished run of start (1..n), not recorded before. */
void RepliStarts_record(RepliStarts *s, int start, const Repli *r);
/* TRUE when every start is recorded. */
int RepliStarts_is_complete(const RepliStarts *s);
/* TRUE when the run of the record failed: its final log-likelihood is not finite (the loop never
 * keeps such a run while another is finite). */
int RepliStart_failed(const RepliStart *rec);

/* The records as RepliStarts_pack_size(s) doubles (every int converts exactly), for gathering
 * the records of several processes; RepliStarts_merge copies into s every record that such a
 * buffer of a loop of the same size holds, and each start must be recorded in one process only. */
size_t RepliStarts_pack_size(const RepliStarts *s);
void RepliStarts_pack(const RepliStarts *s, double *buf);
void RepliStarts_merge(RepliStarts *s, const double *buf);

/* The summary of the complete records, kept the start number of the kept run (1..n): a header
 * line, then one tab-separated line per start, in start order:
 *   start iterations llh monotone converged status failed_at nfall maxfall lastdiff kept
 * iterations counts E-steps; monotone and converged are the words of bic.dat; status is failed
 * when the final log-likelihood is not finite (RepliStart_failed), else ok; failed_at is the first
 * E-step whose log-likelihood was not finite, NA when there was none; kept is TRUE or FALSE.
 * Reals are written "%.17g" (they read back exactly), NA when not a number, Inf or -Inf when
 * infinite. RepliStarts_write writes it to "starts.tsv" through OutFile. */
void RepliStarts_print(FILE *fp, const RepliStarts *s, int kept);
void RepliStarts_write(const RepliStarts *s, int kept);

#endif
