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
    std::vector<double> folds; /* cross-validated: each fold's held-out score (NAN when its fit failed);
                                * heldout is then their mean; empty otherwise */
    double heldout_se;      /* cross-validated: the standard error of heldout over the folds; NAN otherwise */
};

/* The header line of scan.tsv without folds. */
extern const char *const SCAN_SUMMARY_HEADER;
/* The header line of scan.tsv: SCAN_SUMMARY_HEADER, then with nfolds > 0 heldout_se and fold_1 ..
 * fold_nfolds. */
std::string ScanSummary_header(int nfolds);
/* The mean of the fold scores and its standard error, sd / sqrt(K) with the sample standard
 * deviation over the K folds, into r->heldout and r->heldout_se; NAN both when a fold's score is
 * not finite. */
void ScanRow_set_fold_scores(ScanRow *r, const std::vector<double> &folds);
/* The line of one row (no line feed): sdim nparams llh bic heldout_llh monotone converged
 * kept_start iterations seconds status, then with folds heldout_se and each fold's score. llh and
 * bic as bic.dat writes them ("%f"), heldout_llh, heldout_se and the fold scores "%.17g"; a number
 * that is not finite, and heldout_llh without held-out cells, NA; monotone and converged TRUE or
 * FALSE; status ok or failed. */
std::string ScanRow_line(const ScanRow *r);
/* The row of a line of ScanRow_line with nfolds folds (0: none) and its heldout_converged, which
 * the line does not carry; FALSE when line is not one. */
int ScanRow_parse(const std::string &line, int nfolds, int heldout_converged, ScanRow *r);
/* The table: the header line (ScanSummary_header(nfolds)) and the rows in the order given. */
void ScanSummary_print(FILE *fp, const std::vector<ScanRow> &rows, int nfolds);
/* The index of the row with the least BIC, or with the largest held-out score (by_heldout TRUE),
 * among the rows that did not fail, the first such row on a tie; -1 when there is none. */
int ScanSummary_best(const std::vector<ScanRow> &rows, int by_heldout);
/* The closing lines: the best sdim by the BIC and, with held-out cells, by the held-out score,
 * each followed by a warning when it is the smallest or largest value scanned (and there are
 * several) or when its run did not converge. Returns the number of warnings. */
int ScanSummary_report(FILE *fp, const std::vector<ScanRow> &rows, int heldout);
/* The sdim of a cross-validated scan by the one-standard-error rule: among the rows that did not
 * fail and have a finite mean score and standard error, best the one of the largest mean (the
 * first on a tie); the chosen one the smallest sdim whose mean is at least best's mean less best's
 * standard error. Their indices into *best and the return value; -1 both when there is none. */
int ScanSummary_choose(const std::vector<ScanRow> &rows, int *best);
/* The closing lines of a cross-validated scan of nfolds folds: the best sdim by the BIC and by
 * the mean held-out score, each with its warnings as ScanSummary_report gives them; the warnings
 * of the choice (a value at the edge of the range, a fold fit that did not converge, sdim whose
 * score is missing); last "Chosen sdim: N" with the reason. Returns the number of warnings. */
int ScanSummary_report_folds(FILE *fp, const std::vector<ScanRow> &rows, int nfolds);

#endif
