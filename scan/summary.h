/* ScanSummary: one row per state dimension of a module scan, the table scan.tsv, and the choice
 * of the best values with the warnings that go with it. */
#ifndef KORVEL_SCAN_SUMMARY_H
#define KORVEL_SCAN_SUMMARY_H

#include "files/files.h"

#include <cstdio>
#include <string>
#include <vector>


/* What the fits of one state dimension ended with. */
struct ScanRow {
    int sdim;
    long nparams;           /* free parameters of the model (the BIC's) */
    double llh, bic;        /* of the kept run, as in its bic.dat */
    double heldout;         /* mean log-density of a held-out cell; NAN without held-out cells */
    int heldout_converged;  /* TRUE when the kept run of the held-out fit converged */
    int monotone, converged; /* of the kept run, TRUE or FALSE */
    int kept_start;         /* start number of the kept run */
    int iterations;         /* E-steps of the kept run */
    double seconds;         /* wall time of the value's fits */
    int failed;             /* TRUE when every start failed numerically (or the held-out fit did) */
};

/* The header line of scan.tsv. */
extern const char *const SCAN_SUMMARY_HEADER;
/* The line of one row (no line feed): sdim nparams llh bic heldout_llh monotone converged
 * kept_start iterations seconds status. llh and bic as bic.dat writes them ("%f"), heldout_llh
 * "%.17g"; a number that is not finite, and heldout_llh without held-out cells, NA; monotone and
 * converged TRUE or FALSE; status ok or failed. */
std::string ScanRow_line(const ScanRow *r);
/* The row of a line of ScanRow_line (and its heldout_converged, which the line does not carry);
 * FALSE when line is not one. */
int ScanRow_parse(const std::string &line, int heldout_converged, ScanRow *r);
/* The table: the header line and the rows in the order given. */
void ScanSummary_print(FILE *fp, const std::vector<ScanRow> &rows);
/* The index of the row with the least BIC, or with the largest held-out score (by_heldout TRUE),
 * among the rows that did not fail, the first such row on a tie; -1 when there is none. */
int ScanSummary_best(const std::vector<ScanRow> &rows, int by_heldout);
/* The closing lines: the best sdim by the BIC and, with held-out cells, by the held-out score,
 * each followed by a warning when it is the smallest or largest value scanned (and there are
 * several) or when its run did not converge. Returns the number of warnings. */
int ScanSummary_report(FILE *fp, const std::vector<ScanRow> &rows, int heldout);

#endif
