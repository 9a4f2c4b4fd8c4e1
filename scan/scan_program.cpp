#include "scan/scan_program.h"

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
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

ScanRow ScanProgram_write_fit(EmFit *d, const ScanFitId &f, const ScanPlan &p)
{
    ScanRow row{};
    row.sdim = f.K;
    row.failed = EmFit_write_results(d) == TRUE ? FALSE : TRUE;
    if (f.holdout) {
        /* the held-out fit's warnings, each named as that fit's */
        char *buf = nullptr;
        size_t len = 0;
        FILE *ms = open_memstream(&buf, &len);
        if (ms == nullptr) util_alloc_failed();
        FitWarnings_warn_fit(ms, d->kept, d->kept_start, d->starts);
        fclose(ms);
        const std::string text(buf, len), head = "Warning: ";
        free(buf);
        for (size_t a = 0; a < text.size();) {
            size_t b = text.find('\n', a);
            b = b == std::string::npos ? text.size() : b + 1;
            std::string line = text.substr(a, b - a);
            if (line.compare(0, head.size(), head) == 0) line.insert(head.size(), "in the fit without the held-out cells, ");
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
    row.heldout_converged = kept->converged;
    row.kept_start = d->kept_start;
    row.iterations = RepliStarts_get(d->starts, d->kept_start)->cloop;
    row.heldout = f.holdout && row.failed != TRUE ? ScanHoldout_score(d->kept, p.cells) : NAN;
    if (!f.holdout && row.failed != TRUE && p.gnet) GnetProgram_run();
    return row;
}

ScanRow ScanProgram_run_fit(const ScanFitId &f, const ScanPlan &p)
{
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(f.dir().c_str()) != 0) util_user_failure("Cannot enter the directory \"%s\".", f.dir().c_str());
    OutFile_catch_signals(TRUE);
    /* the held-out cells are the scan's own missing cells, said once when they were drawn */
    TSdatA_set_report_missing(f.holdout ? FALSE : TRUE);
    EmFit *d = EmFit_new();
    TSdatA_set_report_missing(TRUE);
    {
        int n = RepliStarts_get_n(d->starts);
        std::string label = "sdim " + std::to_string(f.K) + (f.holdout ? " held out" : "");
        Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                      Repli_get_nloop(d->kept), label.c_str()));
        Own<EmLoop> ck(EmLoop_new(d, pr.get()));
        ck->resume = "run KORVEL-SCAN again with the same values in the directory of scan/ to go on from it";
        d->kept_start = EmLoop_run(ck.get());
    }
    ScanRow row = ScanProgram_write_fit(d, f, p);
    EmFit_free(d);
    unlink(FILES_DATA);
    if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
    close(home);
    return row;
}

void ScanProgram_print_value(const ScanRow &r, const ScanPlan &p)
{
    if (r.failed == TRUE)
        printf("sdim %d: failed (every start failed numerically)\n", r.sdim);
    else if (p.holdout > 0.0)
        printf("sdim %d: llh %f, BIC %f, held-out log-likelihood %.4f per cell\n", r.sdim, r.llh, r.bic, r.heldout);
    else
        printf("sdim %d: llh %f, BIC %f\n", r.sdim, r.llh, r.bic);
    fflush(stdout);
}

int ScanProgram_conclude(const ScanPlan &p, const std::vector<ScanRow> &rows)
{
    OutFile *of = OutFile_open(FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY);
    ScanSummary_print(OutFile_fp(of), rows);
    /* the scan is finished once scan.tsv is in place, whatever signal comes then */
    OutFile_finish_with_publish();
    OutFile_commit(of);
    OutFile_publish();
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
    Runtime_set_threads_all_cores();
    std::vector<ScanRow> rows;
    for (size_t k = 0; k < p.values.size(); k++) {
        if (int sig = OutFile_held_signal()) ScanFolders_interrupted(sig);
        ScanValue &v = p.values[k];
        if (!v.keep) {
            fprintf(stderr, "sdim %d (%zu of %zu): fitting.\n", v.K, k + 1, p.values.size());
            ScanPlan one = p;
            one.values = {v};
            ScanFolders_make(one);
            double t0 = Progress_clock();
            ScanRow full = ScanProgram_run_fit(ScanFitId{v.K, false}, p), held{};
            if (p.holdout > 0.0) held = ScanProgram_run_fit(ScanFitId{v.K, true}, p);
            v.row = ScanFolders_finish_value(v, full, p.holdout > 0.0 ? &held : nullptr, Progress_clock() - t0);
        }
        rows.push_back(v.row);
        ScanProgram_print_value(v.row, p);
    }
    return ScanProgram_conclude(p, rows);
}
