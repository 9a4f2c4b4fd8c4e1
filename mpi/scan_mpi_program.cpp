#include "mpi/scan_mpi_program.h"

#include <cstdio>
#include <string>
#include <vector>

#include <mpi.h>

#include "fit/em_fit.h"
#include "fit/fit_progress.h"
#include "mpi/mpi_ranks.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "scan/scan_folders.h"
#include "scan/scan_options.h"
#include "scan/scan_plan.h"
#include "scan/scan_program.h"
#include "em/multistart.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "settings/em_settings.h"
#include "util/cli.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

enum { TAG_TEXT = 3 };

/* One start of one fit as a rank ran it. */
struct PairResult {
    size_t fit;               /* index into the scan's fits */
    int start;                /* 1..n */
    double llh;               /* its final log-likelihood */
    double seconds;           /* its wall time */
    std::vector<double> run;  /* Repli_pack of its run */
    std::vector<double> recs; /* RepliStarts_pack of the fit's records, this start's alone recorded */
};

/* The next pair of the scan: a counter on rank 0 that every rank takes a number from. */
struct PairCounter {
    MPI_Win win;
    long *count;
    PairCounter()
    {
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        MPI_Win_allocate(rank == 0 ? sizeof(long) : 0, sizeof(long), MPI_INFO_NULL, MPI_COMM_WORLD, &count, &win);
        if (rank == 0) *count = 0;
        MPI_Barrier(MPI_COMM_WORLD);
        MPI_Win_lock_all(0, win);
    }
    ~PairCounter()
    {
        MPI_Win_unlock_all(win);
        MPI_Win_free(&win);
    }
    long next()
    {
        long one = 1, got = 0;
        MPI_Fetch_and_op(&one, &got, MPI_LONG, 0, 0, MPI_SUM, win);
        MPI_Win_flush(0, win);
        return got;
    }
};

/* A fit's driver in its folder, read silently (every pair reads its fit's inputs afresh). */
EmFit *driver_in(const ScanFitId &f)
{
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(f.dir().c_str()) != 0) util_user_failure("Cannot enter the directory \"%s\".", f.dir().c_str());
    EmFit *d = MpiRanks_silenced([] { return EmFit_new(); });
    if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
    close(home);
    return d;
}

/* Runs start s of fit f here, its progress shown when show. */
PairResult run_pair(const std::vector<ScanFitId> &fits, size_t fi, int s, int n, bool show)
{
    double t0 = Progress_clock();
    EmFit *d = driver_in(fits[fi]);
    const ScanFitId &f = fits[fi];
    const std::string label = "rank 0, sdim " + std::to_string(f.K) +
                              (!f.holdout ? "" : f.fold > 0 ? " without fold " + std::to_string(f.fold) : " held out");
    Own<Progress> pr(Progress_new(stderr, show ? TRUE : FALSE, n, 1, Repli_get_nloop(d->kept), label.c_str()));
    Repli_set_step_hook(d->kept, FitProgress_step_hook, pr.get());
    Repli_set_step_hook(d->trial, FitProgress_step_hook, pr.get());
    int best =
        Repli_iterate_part(d->kept, d->trial, d->nstart, d->ipg, s - 1, n, FitProgress_start_hook, pr.get(), d->starts);
    REQUIRE(best == s);
    pr.reset();
    PairResult r;
    r.fit = fi;
    r.start = s;
    r.llh = Repli_get_cllh(d->kept);
    r.run.resize(Repli_pack_size(d->kept));
    Repli_pack(d->kept, r.run.data());
    r.recs = RepliStarts_pack(d->starts);
    EmFit_free(d);
    r.seconds = Progress_clock() - t0;
    return r;
}

/* Which start of each fit is kept and the rank that holds its run, the summed seconds of each
 * fit's starts: rank 0 picks by the single process's rule in start order and tells every rank. */
struct FitPick {
    int start, owner;
    double seconds;
};
std::vector<FitPick> pick_kept(size_t nfit, int n, const std::vector<PairResult> &mine, int rank, int size)
{
    /* per fit and start: ran here (1) or not (0), its llh; per fit the seconds of this rank's starts */
    const size_t per = 2 * static_cast<size_t>(n) + 1;
    std::vector<double> local(nfit * per, 0.0), all(rank == 0 ? local.size() * static_cast<size_t>(size) : 0);
    for (const PairResult &r : mine) {
        double *a = local.data() + r.fit * per;
        a[2 * (r.start - 1)] = 1.0;
        a[2 * (r.start - 1) + 1] = r.llh;
        a[2 * n] += r.seconds;
    }
    MPI_Gather(local.data(), static_cast<int>(local.size()), MPI_DOUBLE, all.data(), static_cast<int>(local.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    std::vector<double> picks(3 * nfit, 0.0);
    if (rank == 0)
        for (size_t fi = 0; fi < nfit; fi++) {
            std::vector<int> starts, owner;
            std::vector<double> llhs;
            for (int s = 1; s <= n; s++)
                for (int r = 0; r < size; r++) {
                    const double *a = all.data() + static_cast<size_t>(r) * local.size() + fi * per;
                    if (s == 1) picks[3 * fi + 2] += a[2 * n];
                    if (a[2 * (s - 1)] != 1.0) continue;
                    starts.push_back(s);
                    llhs.push_back(a[2 * (s - 1) + 1]);
                    owner.push_back(r);
                }
            REQUIRE(static_cast<int>(starts.size()) == n);
            size_t k = static_cast<size_t>(Repli_pick_start(starts.data(), llhs.data(), n));
            picks[3 * fi] = starts[k];
            picks[3 * fi + 1] = owner[k];
        }
    MPI_Bcast(picks.data(), static_cast<int>(picks.size()), MPI_DOUBLE, 0, MPI_COMM_WORLD);
    std::vector<FitPick> out(nfit);
    for (size_t fi = 0; fi < nfit; fi++)
        out[fi] = FitPick{static_cast<int>(picks[3 * fi]), static_cast<int>(picks[3 * fi + 1]), picks[3 * fi + 2]};
    return out;
}

/* The records of every start of fit fi gathered on the rank that writes it; the merged records
 * there (empty elsewhere). */
std::vector<double> records_to(size_t fi, int n, int root, const std::vector<PairResult> &mine, int rank, int size)
{
    Own<RepliStarts> merged(RepliStarts_new(n));
    for (const PairResult &r : mine)
        if (r.fit == fi) RepliStarts_merge(merged.get(), r.recs.data(), r.recs.size());
    std::vector<std::vector<double>> all = MpiRanks_gather(RepliStarts_pack(merged.get()), root, rank, size);
    if (rank != root) return {};
    for (int r = 0; r < size; r++)
        if (r != rank) RepliStarts_merge(merged.get(), all[static_cast<size_t>(r)].data(), all[static_cast<size_t>(r)].size());
    return RepliStarts_pack(merged.get());
}

/* Runs f with standard error kept in *text instead of written. */
template <typename F> auto captured(std::string *text, F f) -> decltype(f())
{
    fflush(stderr);
    FILE *tmp = tmpfile();
    REQUIRE(tmp != nullptr);
    int err = dup(2);
    dup2(fileno(tmp), 2);
    auto r = f();
    fflush(stderr);
    dup2(err, 2);
    close(err);
    rewind(tmp);
    text->clear();
    char buf[4096];
    for (size_t k; (k = fread(buf, 1, sizeof buf, tmp)) > 0;) text->append(buf, k);
    fclose(tmp);
    return r;
}

/* The row fields of a fit written here, as doubles, and back. */
constexpr size_t ROW_FIELDS = 10;
void row_pack(const ScanRow &r, double *a)
{
    const double v[ROW_FIELDS] = {static_cast<double>(r.sdim), static_cast<double>(r.nparams), r.llh, r.bic, r.heldout,
                                  static_cast<double>(r.monotone), static_cast<double>(r.converged),
                                  static_cast<double>(r.kept_start), static_cast<double>(r.iterations),
                                  static_cast<double>(r.failed)};
    for (size_t k = 0; k < ROW_FIELDS; k++) a[k] = v[k];
}
ScanRow row_unpack(const double *a)
{
    ScanRow r{};
    r.sdim = static_cast<int>(a[0]);
    r.nparams = static_cast<long>(a[1]);
    r.llh = a[2];
    r.bic = a[3];
    r.heldout = a[4];
    r.monotone = static_cast<int>(a[5]);
    r.converged = r.heldout_converged = static_cast<int>(a[6]);
    r.kept_start = static_cast<int>(a[7]);
    r.iterations = static_cast<int>(a[8]);
    r.failed = static_cast<int>(a[9]);
    return r;
}

/* Every fit's files written by the rank that holds its kept run, the fits side by side; their
 * rows and what they wrote on standard error (the fit's warnings) on rank 0, by fit. */
std::vector<ScanRow> write_fits(const ScanPlan &p, const std::vector<ScanFitId> &fits, int n,
                                const std::vector<PairResult> &mine, int rank, int size, std::vector<std::string> *err)
{
    const size_t nfit = fits.size();
    std::vector<FitPick> picks = pick_kept(nfit, n, mine, rank, size);
    std::vector<std::vector<double>> recs(nfit);
    for (size_t fi = 0; fi < nfit; fi++) recs[fi] = records_to(fi, n, picks[fi].owner, mine, rank, size);
    std::vector<double> rows(nfit * ROW_FIELDS, 0.0);
    std::vector<std::string> text(nfit);
    for (size_t fi = 0; fi < nfit; fi++) {
        if (picks[fi].owner != rank) continue;
        const PairResult *kept = nullptr;
        for (const PairResult &r : mine)
            if (r.fit == fi && r.start == picks[fi].start) kept = &r;
        REQUIRE(kept != nullptr);
        EmFit *d = driver_in(fits[fi]);
        Repli_unpack(d->kept, kept->run.data());
        RepliStarts_merge(d->starts, recs[fi].data(), recs[fi].size());
        d->kept_start = picks[fi].start;
        int home = open(".", O_RDONLY | O_DIRECTORY);
        if (home < 0 || chdir(fits[fi].dir().c_str()) != 0)
            util_user_failure("Cannot enter the directory \"%s\".", fits[fi].dir().c_str());
        ScanRow row = captured(&text[fi], [&] { return ScanProgram_write_fit(d, fits[fi], p); });
        if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
        close(home);
        EmFit_free(d);
        row_pack(row, rows.data() + fi * ROW_FIELDS);
    }
    /* the rows and the texts to rank 0 */
    std::vector<double> all(rank == 0 ? rows.size() * static_cast<size_t>(size) : 0);
    MPI_Gather(rows.data(), static_cast<int>(rows.size()), MPI_DOUBLE, all.data(), static_cast<int>(rows.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    std::vector<ScanRow> out(nfit);
    err->assign(nfit, std::string());
    for (size_t fi = 0; fi < nfit; fi++) {
        const int owner = picks[fi].owner;
        if (rank == 0) {
            out[fi] = row_unpack(all.data() + static_cast<size_t>(owner) * rows.size() + fi * ROW_FIELDS);
            out[fi].seconds = picks[fi].seconds;
        }
        if (owner == 0) {
            (*err)[fi] = text[fi];
        } else if (rank == owner) {
            MPI_Send(text[fi].data(), static_cast<int>(text[fi].size()), MPI_CHAR, 0, TAG_TEXT, MPI_COMM_WORLD);
        } else if (rank == 0) {
            MPI_Status st;
            int len = 0;
            MPI_Probe(owner, TAG_TEXT, MPI_COMM_WORLD, &st);
            MPI_Get_count(&st, MPI_CHAR, &len);
            (*err)[fi].assign(static_cast<size_t>(len), '\0');
            MPI_Recv(&(*err)[fi][0], len, MPI_CHAR, owner, TAG_TEXT, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        }
    }
    return out;
}

} // namespace

int ScanMpiProgram_run(int argc, char **argv)
{
    /* a signal ends every rank at once, with no temporary file left; no checkpoint is kept */
    OutFile_catch_signals(FALSE);
    MpiRanks_init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    if (MpiRanks_help(argc, argv, "KORVEL-SCAN-MPI", ScanOptions_usage(), rank) == TRUE) {
        MPI_Finalize();
        return 0;
    }
    mygsl_error_handler_install();
    Runtime_hint_missing_inputs();
    mygsl_blas_single_threaded();
    Runtime_set_threads(1);

    /* Every rank reads and checks the inputs; only rank 0 speaks and writes, and its choice of the
     * values to keep holds for every rank. */
    MpiRanks_meet_on_failure(TRUE);
    auto plan = [&](bool write) {
        std::vector<std::string> args;
        Cli_common(argc, argv, "KORVEL-SCAN-MPI", ScanOptions_usage(), &args);
        MpiRanks_claim_on_rank0(ScanFolders_try_claim, rank);
        return ScanPlan_new(ScanOptions_parse(args), write);
    };
    ScanPlan p = rank == 0 ? plan(true) : MpiRanks_silenced([&] { return plan(false); });
    MpiRanks_meet_on_failure(FALSE);
    std::vector<int> keep(p.values.size());
    for (size_t k = 0; k < keep.size(); k++) keep[k] = p.values[k].keep ? 1 : 0;
    MPI_Bcast(keep.data(), static_cast<int>(keep.size()), MPI_INT, 0, MPI_COMM_WORLD);
    for (size_t k = 0; k < keep.size(); k++) p.values[k].keep = keep[k] == 1;
    if (rank == 0) ScanFolders_make(p);
    MPI_Barrier(MPI_COMM_WORLD);

    const std::vector<ScanFitId> fits = ScanPlan_fits(p);
    int n = 1;
    {
        Own<Table> set(MpiRanks_silenced([] { return Table_read(FILES_EM_SETTINGS); }));
        int nstart = Table_get_int(set.get(), SET_ROW_NSTART, SET_COL);
        n = nstart > 1 ? nstart : 1;
    }
    const long npairs = static_cast<long>(fits.size()) * n;
    if (rank == 0 && npairs > 0)
        fprintf(stderr, "Fitting %zu values: %ld starts on %d ranks.\n",
                fits.size() / static_cast<size_t>(1 + (p.holdout > 0.0 ? 1 : 0) + p.folds), npairs, size);
    std::vector<PairResult> mine;
    {
        const bool show = rank == 0 && Progress_wanted(stderr, FALSE) == TRUE;
        PairCounter counter;
        for (long q; (q = counter.next()) < npairs;)
            mine.push_back(run_pair(fits, static_cast<size_t>(q / n), static_cast<int>(q % n) + 1, n, show));
    }

    /* every fit's files, then each value's folder in place, on rank 0 */
    std::vector<std::string> err;
    std::vector<ScanRow> fit_rows = write_fits(p, fits, n, mine, rank, size, &err);
    /* each value's fits in the order of ScanPlan_fits: the full data's, then the held-out ones */
    std::vector<ScanRow> full(p.values.size());
    std::vector<std::vector<ScanRow>> held(p.values.size());
    std::vector<double> secs(p.values.size(), 0.0);
    for (size_t fi = 0; fi < fits.size(); fi++)
        for (size_t k = 0; k < p.values.size(); k++)
            if (p.values[k].K == fits[fi].K) {
                if (fits[fi].holdout)
                    held[k].push_back(fit_rows[fi]);
                else
                    full[k] = fit_rows[fi];
                secs[k] += fit_rows[fi].seconds;
            }
    if (rank == 0) {
        /* the fits' warnings in the order of the values, as the single process writes them */
        for (size_t k = 0; k < p.values.size(); k++)
            for (size_t fi = 0; fi < fits.size(); fi++)
                if (fits[fi].K == p.values[k].K) fputs(err[fi].c_str(), stderr);
        fflush(stderr);
    }
    int status = 0;
    if (rank == 0) {
        std::vector<ScanRow> rows;
        for (size_t k = 0; k < p.values.size(); k++) {
            ScanValue &v = p.values[k];
            if (!v.keep) v.row = ScanFolders_finish_value(v, full[k], held[k], p.folds, secs[k]);
            rows.push_back(v.row);
            ScanProgram_print_value(v.row, p);
        }
        status = ScanProgram_conclude(p, rows);
    }
    MPI_Finalize();
    return status;
}
