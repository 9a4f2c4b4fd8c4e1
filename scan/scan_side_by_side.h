/* ScanSideBySide: the fits of a module scan run side by side, each in a child process of its own
 * in its folder (ScanProgram_run_fit there), as many at once as the cores allow; every fit's files
 * are those it writes alone, whatever ran beside it. */
#ifndef KORVEL_SCAN_SCAN_SIDE_BY_SIDE_H
#define KORVEL_SCAN_SCAN_SIDE_BY_SIDE_H

#include <functional>
#include <string>
#include <vector>

#include "scan/scan_plan.h"
#include "scan/summary.h"

/* How many fits of nobj genes run at once on threads threads (>= 1) for nfits fits: each fit takes
 * the threads its gene blocks can use (numeric/thread_pool.h), and the fits share the rest. */
int ScanSideBySide_jobs(int threads, int nobj, int nfits);

/* Runs the fits of p in the order given, at most jobs at once (>= 1), each child with threads
 * threads; done(k, row, err) in the parent as fit k ends, with its row of scan.tsv (seconds its
 * wall time) and what it wrote on standard error. A signal held in the parent (OutFile_held_signal) is passed on to the
 * running children, and once they have ended (their checkpoints written) the program stops with
 * the line of an interruption; a child that ends without its row stops the program with its
 * standard error written and status 1. A child ends with the parent. */
void ScanSideBySide_run(const ScanPlan &p, const std::vector<ScanFitId> &fits, int jobs, int threads,
                        const std::function<void(size_t, const ScanRow &, const std::string &)> &done);

#endif
