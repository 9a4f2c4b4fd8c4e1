/*
 * Fits the scan's values that were not kept from an earlier run and turns the results into rows,
 * printed lines, scan.tsv and an exit status. ScanProgram_run claims the scan folder, makes the
 * plan, settles how many fits run at once and hands them to ScanSideBySide_run. Each child process
 * there calls ScanProgram_run_fit, which enters the fit's folder, runs the starts and leaves files
 * and row to ScanProgram_write_fit. Back in the parent, rows are gathered by fit, and a value is
 * finished when its last fit is in. The folders must exist before the first child starts, since it
 * changes into them.
 */
#include "scan/scan_program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "em/fit_warnings.h"
#include "fit/em_loop.h"
#include "gnet/gnet_program.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "scan/scan_folders.h"
#include "scan/scan_side_by_side.h"
#include "settings/em_settings.h"
#include "util/table.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

// Expects the working directory to be the fit's folder and d->kept_start to be set. The row's
// seconds are not filled in here; ScanSideBySide_run measures them from outside.
ScanRow ScanProgram_write_fit(EmFit *d, const ScanFitId &f, const ScanPlan &p)
{
    ScanRow row{};
    row.sdim = f.K;
    row.failed = EmFit_write_results(d) == TRUE ? FALSE : TRUE;
    if (f.holdout) {
        /* the held-out fit's warnings, each named as that fit's */
        const std::string what = f.fold > 0 ? "fold " + std::to_string(f.fold) : "the held-out cells";
        char *buf = nullptr;
        size_t len = 0;
        // The warnings go to memory first so that each line can be changed before it is shown. buf
        // and len hold the whole text only after fclose, and buf must be freed here.
        FILE *ms = open_memstream(&buf, &len);
        if (ms == nullptr) util_alloc_failed();
        FitWarnings_warn_fit(ms, d->kept, d->kept_start, d->starts);
        fclose(ms);
        const std::string text(buf, len), head = "Warning: ";
        free(buf);
        // Takes one line at a time with its newline; a last line without one runs to the end of
        // the text. For fold 2, "Warning: x" becomes "Warning: in the fit without fold 2, x";
        // lines that do not begin with the head pass unchanged.
        for (size_t a = 0; a < text.size();) {
            size_t b = text.find('\n', a);
            b = b == std::string::npos ? text.size() : b + 1;
            std::string line = text.substr(a, b - a);
            if (line.compare(0, head.size(), head) == 0) line.insert(head.size(), "in the fit without " + what + ", ");
            fputs(line.c_str(), stderr);
            a = b;
        }
        fflush(stderr);
    } else {
        EmFit_warn(d);
    }
    const Repli *kept = d->kept;
    row.nparams = Repli_get_nparams(kept);
    row.llh = Repli_get_cllh(kept);
    row.bic = Repli_get_bic(kept);
    row.monotone = kept->monotone;
    row.converged = kept->converged;
    // ScanRow_line has no column for this field, so it does not reach the parent through the pipe;
    // ScanSideBySide_run sets it again from converged.
    row.heldout_converged = kept->converged;
    row.kept_start = d->kept_start;
    row.iterations = RepliStarts_get(d->starts, d->kept_start)->cloop;
    // NAN marks a score that does not exist, for the full data or a failed fit, and is written as
    // NA.
    row.heldout = f.holdout && row.failed != TRUE ? ScanHoldout_score(d->kept, ScanPlan_cells_of(p, f)) : NAN;
    if (!f.holdout && row.failed != TRUE && p.gnet) GnetProgram_run();
    return row;
}

// Changes the working directory of the whole process, so two fits can run at once only in separate
// processes.
ScanRow ScanProgram_run_fit(const ScanFitId &f, const ScanPlan &p)
{
    // An open descriptor of the starting directory lets fchdir return there later without a path.
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(f.dir().c_str()) != 0) util_user_failure("Cannot enter the directory \"%s\".", f.dir().c_str());
    OutFile_catch_signals(TRUE);
    /* the held-out cells are the scan's own missing cells, said once when they were drawn */
    TSdatA_set_report_missing(f.holdout ? FALSE : TRUE);
    EmFit *d = EmFit_new();
    TSdatA_set_report_missing(TRUE);
    {
        int n = RepliStarts_get_n(d->starts);
        std::string label = "sdim " + std::to_string(f.K) +
                            (!f.holdout ? "" : f.fold > 0 ? " without fold " + std::to_string(f.fold) : " held out");
        Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                      Repli_get_nloop(d->kept), label.c_str()));
        // Declared after pr and so destroyed before it, while the progress it was given still
        // exists.
        Own<EmLoop> ck(EmLoop_new(d, pr.get()));
        ck->resume = "run KORVEL-SCAN again with the same values in the directory of scan/ to go on from it";
        d->kept_start = EmLoop_run(ck.get());
    }
    ScanRow row = ScanProgram_write_fit(d, f, p);
    EmFit_free(d);
    // Must come before fchdir: here the name means the copy in the fit's folder, but in the
    // starting directory it is the scan's own input, which ScanProgram_run reads.
    unlink(FILES_DATA);
    if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
    close(home);
    return row;
}

void ScanProgram_print_value(const ScanRow &r, const ScanPlan &p)
{
    // A failure is reported before any number is looked at. With folds, a value whose score is not
    // finite still shows its llh and BIC, because those come from the full-data fit.
    if (r.failed == TRUE)
        printf("sdim %d: failed (every start failed numerically)\n", r.sdim);
    else if (p.folds > 0 && std::isfinite(r.heldout))
        printf("sdim %d: llh %f, BIC %f, held-out log-likelihood %.4f per cell, standard error %.4f\n", r.sdim, r.llh,
               r.bic, r.heldout, r.heldout_se);
    else if (p.folds > 0)
        printf("sdim %d: llh %f, BIC %f, no held-out score (a fit without a fold failed)\n", r.sdim, r.llh, r.bic);
    else if (p.holdout > 0.0)
        printf("sdim %d: llh %f, BIC %f, held-out log-likelihood %.4f per cell\n", r.sdim, r.llh, r.bic, r.heldout);
    else
        printf("sdim %d: llh %f, BIC %f\n", r.sdim, r.llh, r.bic);
    fflush(stdout);
}

// scan.tsv and the report are written even when values failed; the failures only change the exit
// status and add a message, with sdim 3 and 5 listed as "3, 5".
int ScanProgram_conclude(const ScanPlan &p, const std::vector<ScanRow> &rows)
{
    OutFile *of = OutFile_open(FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY);
    ScanSummary_print(OutFile_fp(of), rows, p.folds);
    /* the scan is finished once scan.tsv is in place, whatever signal comes then */
    OutFile_finish_with_publish();
    OutFile_commit(of);
    OutFile_publish();
    if (p.folds > 0)
        ScanSummary_report_folds(stdout, rows, p.folds);
    else
        ScanSummary_report(stdout, rows, p.holdout > 0.0 ? TRUE : FALSE);
    fflush(stdout);
    std::string failed;
    for (const ScanRow &r : rows)
        if (r.failed == TRUE) failed += (failed.empty() ? "" : ", ") + std::to_string(r.sdim);
    if (failed.empty()) return 0;
    fprintf(stderr, "The fit failed for sdim %s: every start failed numerically (see scan/sdim-K/bic.dat).\n",
            failed.c_str());
    return 1;
}

int ScanProgram_run(const ScanOptions &o)
{
    OutFile_catch_signals(TRUE);
    std::string why;
    if (ScanFolders_try_claim(&why) != TRUE) util_user_failure("%s", why.c_str());
    ScanPlan p = ScanPlan_new(o, true);
    const int cores = Runtime_set_threads_all_cores();
    const std::vector<ScanFitId> fits = ScanPlan_fits(p);
    int nobj = 1;
    {
        Own<Table> t(Table_read(FILES_DATA));
        // At least 1, as ScanSideBySide_jobs requires.
        nobj = std::max(1, t->nr - 2);
    }
    const int jobs = ScanSideBySide_jobs(cores, nobj, static_cast<int>(fits.size()));
    // With 16 cores and 3 jobs each fit gets 5 threads and one core is left over. jobs is at least
    // 1 even when there is nothing to fit.
    const int threads = std::max(1, cores / jobs);
    // A signal held during planning ends the scan here, before any folder is made for the fits.
    if (int sig = OutFile_held_signal()) ScanFolders_interrupted(sig);
    size_t nfit = 0;
    for (size_t k = 0; k < p.values.size(); k++)
        if (!p.values[k].keep) {
            // k + 1 counts the kept values too: with the first two of four kept, the first line
            // reads "3 of 4".
            fprintf(stderr, "sdim %d (%zu of %zu): fitting.\n", p.values[k].K, k + 1, p.values.size());
            nfit++;
        }
    if (nfit > 0 && jobs > 1) fprintf(stderr, "%zu fits, %d side by side.\n", fits.size(), jobs);
    if (nfit > 0)
        fprintf(stderr, "Each start goes on past nloop = %d until it converges, to at most %d E-steps (the nloop of the values' settings).\n",
                p.nloop_set, p.nloop);
    ScanFolders_make(p);

    /* each value's fits in the order of ScanPlan_fits; a value is put in place once all are done */
    std::vector<std::vector<size_t>> of_value(p.values.size());
    std::vector<size_t> value_of(fits.size());
    for (size_t fi = 0; fi < fits.size(); fi++)
        for (size_t k = 0; k < p.values.size(); k++)
            if (p.values[k].K == fits[fi].K) {
                of_value[k].push_back(fi);
                value_of[fi] = k;
            }
    std::vector<ScanRow> rows_of_fit(fits.size());
    std::vector<std::string> err_of_fit(fits.size());
    // Fits still to come for each value. A kept value has 0 and never reaches the callback, so it
    // keeps the row the plan gave it.
    std::vector<size_t> left(p.values.size());
    for (size_t k = 0; k < p.values.size(); k++) left[k] = of_value[k].size();
    // Runs in the parent once for each fit that succeeds, in the order the fits end. Results are
    // therefore stored under fi until the value is complete.
    ScanSideBySide_run(p, fits, jobs, threads, [&](size_t fi, const ScanRow &row, const std::string &err) {
        rows_of_fit[fi] = row;
        err_of_fit[fi] = err;
        const size_t k = value_of[fi];
        if (--left[k] > 0) return;
        ScanRow full{};
        std::vector<ScanRow> held;
        double seconds = 0.0;
        // Goes through the fits in plan order, so the messages and the scores in held follow the
        // folds whatever order they ended in. The seconds are summed: three fits of 10 seconds
        // side by side count as 30.
        for (size_t f : of_value[k]) {
            seconds += rows_of_fit[f].seconds;
            fputs(err_of_fit[f].c_str(), stderr);
            if (fits[f].holdout)
                held.push_back(rows_of_fit[f]);
            else
                full = rows_of_fit[f];
        }
        fflush(stderr);
        ScanValue &v = p.values[k];
        v.row = ScanFolders_finish_value(v, full, held, p.folds, seconds);
    });
    std::vector<ScanRow> rows;
    for (const ScanValue &v : p.values) {
        rows.push_back(v.row);
        ScanProgram_print_value(v.row, p);
    }
    return ScanProgram_conclude(p, rows);
}
