/* ScanHoldout: the held-out cells of a module scan. A share of the observed value cells of the
 * data file is drawn once and set missing; each state dimension is fitted on the rest, and scored
 * by the predictive log-density of the held-out values under the fitted model's smoothed
 * estimate of each cell. */
#ifndef KORVEL_SCAN_HOLDOUT_H
#define KORVEL_SCAN_HOLDOUT_H

#include <cstdio>
#include <vector>

#include "em/repli.h"
#include "util/table.h"

/* One held-out cell. */
struct ScanCell {
    int row, col; /* its place in the data file's table, 0-based: row >= 2 (gene row - 2), col >= 1 */
    int gene;     /* row - 2 */
    int rep;      /* replicate (0-based: runs of equal labels in column order) */
    int time;     /* its time point, 1..ntp */
    double value; /* the value the file holds */
};

/* Draws round(share * n) of the n observed value cells of t (laid out as the data file, checked
 * by the data reader) with a Mersenne Twister seeded with seed, as a random subset in file order;
 * then gives back, gene by gene in column order, held-out cells of the first replicate while the
 * gene's observed values left there are fewer than two distinct numbers (a fit needs them for its
 * starting noise variance). The cells in file order (row by row). */
std::vector<ScanCell> ScanHoldout_draw(const Table *t, double share, unsigned long seed);
/* The number of observed value cells of t. */
size_t ScanHoldout_count_observed(const Table *t);
/* The observed value cells of t split at random into nfolds folds (2 <= nfolds <= the number of
 * observed cells) for a cross-validated scan: the cells shuffled with a Mersenne Twister seeded
 * with seed, the k-th of the shuffled order in fold k % nfolds, so that every cell is in one fold
 * and the folds' sizes differ by one at most. Then, fold by fold and gene by gene as
 * ScanHoldout_draw, a cell of the first replicate that the fit without the fold needs (two
 * distinct values left there) is given back to it: such a cell is held out in no fold. Fold f
 * (0-based) at [f], its cells in file order. */
std::vector<std::vector<ScanCell>> ScanHoldout_draw_folds(const Table *t, int nfolds, unsigned long seed);
/* The folds' cells as a table: a header line, then gene name, replicate label, time, value and
 * fold (1-based), fold by fold, each in file order. */
void ScanHoldout_write_fold_cells(FILE *fp, const Table *t, const std::vector<std::vector<ScanCell>> &folds);
/* t as a data file with every cell of cells written NA: one line per row, cells separated by tabs. */
void ScanHoldout_write_data(FILE *fp, const Table *t, const std::vector<ScanCell> &cells);
/* The held-out cells as a table: a header line, then gene name, replicate label, time and value. */
void ScanHoldout_write_cells(FILE *fp, const Table *t, const std::vector<ScanCell> &cells);
/* The mean log-density of the cells' values under r's model, fitted on data with those cells
 * missing: cell (i, replicate m, time n) is normal with mean h_i' x(n) and variance
 * h_i' V(n) h_i + R_i, x(n) and V(n) the smoothed state mean and variance of replicate m at n.
 * Reruns filter and smoother over every replicate; leaves the workspace zeroed. */
double ScanHoldout_score(Repli *r, const std::vector<ScanCell> &cells);

#endif
