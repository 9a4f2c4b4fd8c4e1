/* ScanProgram: the module scan as a program, shared by KORVEL-SCAN and KORVEL-SCAN-MPI: its
 * arguments, the checks of its inputs, the plan of which values to fit and which to keep, the
 * folders the fits run in, a fit run there as KORVEL-EM runs it, the folders put in place whole
 * with the record of their inputs, scan.tsv and the closing lines.
 *
 * Layout under scan/: sdim-K/ (the files of KORVEL-EM run with sdim K, its settings file
 * included, then KORVEL-GNET's; with --holdout, holdout/ beside them: KORVEL-EM's files for the
 * data with the held-out cells missing); .sdim-K.tmp/ while value K is being fitted (its
 * checkpoint there when interrupted); .sdim-K.inputs, the digests of the inputs value K was
 * fitted from and its row of scan.tsv; holdout_data.txt and holdout_cells.tsv; scan.tsv. */
#ifndef KORVEL_APPS_SCAN_PROGRAM_H
#define KORVEL_APPS_SCAN_PROGRAM_H

#include <string>
#include <vector>

#include "apps/em_driver.h"
#include "scan/holdout.h"
#include "scan/summary.h"

#define SCAN_DIR "scan"
#define SCAN_HOLDOUT_DATA "holdout_data.txt" /* in SCAN_DIR */

/* The digests one value is fitted from. */
struct ScanInputs {
    std::string data, settings, gnet, holdout;
    std::string line() const;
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
    std::string settings;          /* the text of KORVEL-EM.set */
    bool gnet;                     /* KORVEL-GNET.set is there */
    std::string gnet_set;          /* its text */
    std::vector<ScanCell> cells;   /* the held-out cells */
};

/* One fit of a value: the full data (holdout FALSE) or the held-out data. */
struct ScanFitId {
    int K;
    bool holdout;
    std::string dir() const; /* the folder it runs in, under the value's temporary folder */
};

/* TRUE when the arguments ask for the usage (-h or --help) or the version; ScanProgram_usage is
 * the usage's text. */
bool ScanProgram_wants_help(int argc, char **argv);
const char *ScanProgram_usage(void);
/* The arguments (--help ends the program, anything malformed refuses it with status 1), the
 * checks of data.txt and KORVEL-EM.set with every value, before any fit; the held-out cells
 * drawn; the values fitted earlier from the same inputs marked keep. With write (one process of
 * a job) it also writes the held-out data and cells and says which values it keeps and why the
 * others are fitted again; the plan is the same either way. */
ScanPlan ScanProgram_plan(int argc, char **argv, bool write);
/* The fits of the values to fit, largest sdim first, each value's full-data fit before its
 * held-out one. */
std::vector<ScanFitId> ScanProgram_fits(const ScanPlan &p);
/* The temporary folder of every fit with its settings (sdim replaced), the GNET settings of a
 * full-data fit, and data.txt as a link to the data it fits. */
void ScanProgram_make_folders(const ScanPlan &p);
/* The result of a fit whose kept run d holds, written into the working directory as KORVEL-EM
 * writes it (then KORVEL-GNET's files for a full-data fit when gnet): its row of scan.tsv (sdim
 * and the fit's fields; the held-out score in row.heldout for a held-out fit). */
ScanRow ScanProgram_write_fit(EmDriver *d, const ScanFitId &f, const ScanPlan &p);
/* The fit f in its folder as KORVEL-EM runs it there (its checkpoint taken up when it fits),
 * with its results written (ScanProgram_write_fit). */
ScanRow ScanProgram_run_fit(const ScanFitId &f, const ScanPlan &p);
/* Value v's row from the rows of its fits (the held-out one may be null), its folder put in
 * place whole and its record written; seconds its wall time. */
ScanRow ScanProgram_finish_value(const ScanValue &v, const ScanRow &full, const ScanRow *held, double seconds);
/* A line on standard output for a value's row, as it is known. */
void ScanProgram_print_value(const ScanRow &r, const ScanPlan &p);
/* scan.tsv of the rows, the closing lines, the message on the values that failed; the exit
 * status (1 when a value failed). */
int ScanProgram_conclude(const ScanPlan &p, const std::vector<ScanRow> &rows);
/* Ends the program after a held signal with the line that says how to go on. */
[[noreturn]] void ScanProgram_interrupted(int sig);

/* KORVEL-SCAN: every fit in turn in this process. */
int ScanProgram_main(int argc, char **argv);

#endif
