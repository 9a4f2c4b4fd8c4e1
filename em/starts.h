/* RepliStarts: what every start of the multiple-start loop ended with, one record per start in
 * start order. The loop fills a record as each start finishes; the records move between processes
 * as doubles; the program writes them as the per-start summary "starts.tsv". */
#ifndef KORVEL_EM_STARTS_H
#define KORVEL_EM_STARTS_H

#include "files/files.h"

#include <cstddef>
#include <cstdio>
#include <vector>

#include "em/repli.h"
#include "util/own.h"


/* One start's outcome: its number and the result fields of its run (REPLI_RESULT_FIELDS) as the
 * run finished, so that a field added to a run is kept, exchanged and reset here too. */
struct RepliStart {
    int start; /* 1..n; 0 while the start is not recorded in this process */
    std::vector<double> *trace; /* the run's trace (Repli_get_trace) as it finished; owned */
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

/* How far below the kept run (start kept, 1..n) start ended: the kept run's final log-likelihood
 * minus start's, 0 for kept itself; NAN when either failed (RepliStart_failed). Both recorded. */
double RepliStarts_gap(const RepliStarts *s, int kept, int start);

/* The records as doubles (every int converts exactly), for gathering the records of several
 * processes and for a checkpoint: per start in start order its number, 0 when it is not recorded;
 * then for a recorded one its result fields (REPLI_RESULT_FIELDS), the number m of its trace's
 * pairs and the 2 m values. RepliStarts_merge copies into s every record that such a buffer of a
 * loop of the same size holds (size doubles); each start must be recorded in one process only.
 * RepliStarts_buffer_fits says whether buf is such a buffer of a loop like s whose starts
 * 1..done are recorded and the others not, each value within its type and each trace's E-step
 * counts ascending within [1, nloop]; it never fails on any buffer. */
std::vector<double> RepliStarts_pack(const RepliStarts *s);
void RepliStarts_merge(RepliStarts *s, const double *buf, size_t size);
int RepliStarts_buffer_fits(const RepliStarts *s, const std::vector<double> &buf, int done, int nloop);
/* pairs (Repli_get_trace) can be a run's trace within nloop E-steps, ending at most at cloop. */
int RepliStarts_trace_fits(const std::vector<double> &pairs, int nloop, double cloop);

#endif
