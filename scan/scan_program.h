/* ScanProgram: the module scan's fits, as KORVEL-SCAN runs them one after the other and
 * KORVEL-SCAN-MPI shares them out: a fit run in its folder as KORVEL-EM runs it there, its result
 * files and its row of scan.tsv, the line of a value, and the conclusion (scan.tsv, the best
 * values, the values that failed). */
#ifndef KORVEL_SCAN_SCAN_PROGRAM_H
#define KORVEL_SCAN_SCAN_PROGRAM_H

#include <vector>

#include "fit/em_fit.h"
#include "scan/scan_options.h"
#include "scan/scan_plan.h"
#include "scan/summary.h"

/* The result of a fit whose kept run d holds, written into the working directory as KORVEL-EM
 * writes it (then KORVEL-GNET's files for a full-data fit when gnet): its row of scan.tsv (sdim
 * and the fit's fields; the held-out score in row.heldout for a held-out fit). */
ScanRow ScanProgram_write_fit(EmFit *d, const ScanFitId &f, const ScanPlan &p);
/* The fit f in its folder as KORVEL-EM runs it there (its checkpoint taken up when it fits),
 * with its results written (ScanProgram_write_fit). */
ScanRow ScanProgram_run_fit(const ScanFitId &f, const ScanPlan &p);
/* A line on standard output for a value's row, as it is known. */
void ScanProgram_print_value(const ScanRow &r, const ScanPlan &p);
/* scan.tsv of the rows, the closing lines, the message on the values that failed; the exit
 * status (1 when a value failed). */
int ScanProgram_conclude(const ScanPlan &p, const std::vector<ScanRow> &rows);

/* KORVEL-SCAN after its prologue: every fit of the options o in turn in this process; the exit
 * status. */
int ScanProgram_run(const ScanOptions &o);

#endif
