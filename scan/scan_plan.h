/* ScanPlan: what a module scan will do, decided before any fit: its inputs checked with every
 * value, the held-out cells drawn, the values fitted earlier from the same inputs (kept as they
 * are) and the fits of the others, each value's settings text and the folder each fit runs in.
 *
 * Layout under scan/ (files/files.h): sdim-K/ (the files of KORVEL-EM run with sdim K, its
 * settings file included, then KORVEL-GNET's; with folds, fold-F/ beside them for every fold F:
 * KORVEL-EM's files for the data with the fold's cells missing; with --holdout, holdout/, the same
 * for the held-out cells); .sdim-K.tmp/ while value K is being fitted (its checkpoints there when
 * interrupted); .sdim-K.inputs, the digests of the inputs value K was fitted from and its row of
 * scan.tsv; fold-F_data.txt and fold_cells.tsv, or holdout_data.txt and holdout_cells.tsv;
 * scan.tsv. */
#ifndef KORVEL_SCAN_SCAN_PLAN_H
#define KORVEL_SCAN_SCAN_PLAN_H

#include <string>
#include <vector>

#include "files/files.h"
#include "scan/holdout.h"
#include "scan/scan_options.h"
#include "scan/summary.h"

/* The digests one value is fitted from. */
struct ScanInputs {
    std::string data, settings, gnet, holdout;
    std::string line() const; /* as the record of a value's inputs holds them */
};

/* One value of the scan. */
struct ScanValue {
    int K;
    ScanInputs in;
    bool keep;           /* fitted earlier from the same inputs: row is its row */
    ScanRow row;
};

struct ScanPlan {
    std::vector<ScanValue> values; /* ascending */
    double holdout;                /* share of the observed cells held out; 0: none */
    int folds;                     /* folds of the cross-validated score; 0: none */
    std::string settings;          /* the text of KORVEL-EM.set */
    int nloop_set = 0;             /* its nloop */
    int nloop = 0;                 /* the nloop of the values' settings: ScanPlan_nloop(nloop_set) */
    bool gnet;                     /* KORVEL-GNET.set is there */
    std::string gnet_set;          /* its text */
    std::vector<ScanCell> cells;   /* the held-out cells (--holdout) */
    std::vector<std::vector<ScanCell>> fold_cells; /* each fold's cells, folds of them */
};

/* One fit of a value: the full data (holdout FALSE), the held-out data (holdout TRUE, fold 0) or
 * the data without fold fold (holdout TRUE, fold 1..folds). */
struct ScanFitId {
    int K;
    bool holdout;
    int fold = 0;
    std::string dir() const; /* the folder it runs in, under the value's temporary folder */
    std::string sub() const; /* that folder within the value's folder: "" for the full data */
};
/* The cells that fit f holds out (f.holdout). */
const std::vector<ScanCell> &ScanPlan_cells_of(const ScanPlan &p, const ScanFitId &f);

/* A start of a scan's fit goes on past the settings' nloop until it converges, to at most this
 * many times nloop E-steps: the score of an sdim is then that of the model at its optimum, not of
 * where the iteration limit left a slow climb. */
#define SCAN_NLOOP_FACTOR 10
/* The nloop of the values' settings for the scan's nloop (>= 1): SCAN_NLOOP_FACTOR times it, at
 * most INT_MAX. */
int ScanPlan_nloop(int nloop);

/* The plan of the options o: the checks of data.txt and KORVEL-EM.set with every value, before
 * any fit (an input error stops the program); the held-out cells or the folds drawn (seeded with
 * --seed, else the settings' base); the values fitted
 * earlier from the same inputs marked keep. With write (one process of a job) it also writes the
 * held-out data and cells (each fold's) and says which values it keeps and why the others are fitted again;
 * the plan is the same either way. */
ScanPlan ScanPlan_new(const ScanOptions &o, bool write);
/* The fits of the values to fit, largest sdim first, each value's full-data fit before its
 * held-out one or its folds' in fold order. */
std::vector<ScanFitId> ScanPlan_fits(const ScanPlan &p);
/* The settings text of value K: the scan's KORVEL-EM.set with its sdim set to K and its nloop to
 * p.nloop, so that KORVEL-EM run with it in the value's folder writes the value's files. */
std::string ScanPlan_settings_for(const ScanPlan &p, int K);

#endif
