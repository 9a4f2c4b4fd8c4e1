/* KORVEL-SCAN-MPI: KORVEL-SCAN with the (fit, start) pairs of the whole scan shared out among the
 * ranks of an MPI job (mpirun -np P KORVEL-SCAN-MPI SDIM...). Every rank reads and checks the same
 * inputs; rank 0 keeps the values fitted earlier and makes the folders of the others. The pairs,
 * largest sdim first (a value's full-data fit, then its held-out fit, each start in order), go to
 * the ranks one at a time as they come free; a start runs from the same drawn model wherever it
 * runs. Then for every fit rank 0 picks the kept start by the single process's rule in start
 * order, receives its run from the rank that holds it and writes the fit's files as KORVEL-SCAN
 * does, so that every file is the single process's, byte for byte, whatever the number of ranks
 * (the seconds of scan.tsv, the summed wall time of a value's starts, aside). A signal ends every
 * rank at once; values already in place stay, and a re-run fits the rest. */
#include <cstdio>
#include <string>
#include <vector>

#include <mpi.h>

#include "apps/em_driver.h"
#include "apps/mpi_ranks.h"
#include "apps/progress.h"
#include "apps/scan_program.h"
#include "em/multistart.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "settings/em_settings.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

enum { TAG_RUN = 3 };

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
EmDriver *driver_in(const ScanFitId &f)
{
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(f.dir().c_str()) != 0) util_user_failure("Cannot enter the directory \"%s\".", f.dir().c_str());
    EmDriver *d = MpiRanks_silenced([] { return EmDriver_new(); });
    if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
    close(home);
    return d;
}

/* Runs start s of fit f here, its progress shown when show. */
PairResult run_pair(const std::vector<ScanFitId> &fits, size_t fi, int s, int n, bool show)
{
    double t0 = Progress_clock();
    EmDriver *d = driver_in(fits[fi]);
    const std::string label = "rank 0, sdim " + std::to_string(fits[fi].K) + (fits[fi].holdout ? " held out" : "");
    Own<Progress> pr(Progress_new(stderr, show ? TRUE : FALSE, n, 1, Repli_get_nloop(d->kept), label.c_str()));
    Repli_set_step_hook(d->kept, Progress_step_hook, pr.get());
    Repli_set_step_hook(d->trial, Progress_step_hook, pr.get());
    int best =
        Repli_iterate_part(d->kept, d->trial, d->nstart, d->ipg, s - 1, n, Progress_start_hook, pr.get(), d->starts);
    REQUIRE(best == s);
    pr.reset();
    PairResult r;
    r.fit = fi;
    r.start = s;
    r.llh = Repli_get_cllh(d->kept);
    r.run.resize(Repli_pack_size(d->kept));
    Repli_pack(d->kept, r.run.data());
    r.recs.resize(RepliStarts_pack_size(d->starts));
    RepliStarts_pack(d->starts, r.recs.data());
    EmDriver_free(d);
    r.seconds = Progress_clock() - t0;
    return r;
}

/* Fit fi's kept run brought to rank 0 and its files written there (rank 0's row; the others'
 * rows are empty). The seconds of its starts, summed over the ranks, in *seconds. */
ScanRow write_fit(const ScanPlan &p, const std::vector<ScanFitId> &fits, size_t fi, int n,
                  const std::vector<PairResult> &mine, int rank, int size, double *seconds)
{
    /* per start: ran here (1) or not (0), its llh; and the seconds of this rank's starts */
    std::vector<double> local(2 * static_cast<size_t>(n) + 1, 0.0),
        all(rank == 0 ? local.size() * static_cast<size_t>(size) : 0);
    std::vector<const PairResult *> here(static_cast<size_t>(n), nullptr);
    for (const PairResult &r : mine) {
        if (r.fit != fi) continue;
        here[static_cast<size_t>(r.start - 1)] = &r;
        local[2 * static_cast<size_t>(r.start - 1)] = 1.0;
        local[2 * static_cast<size_t>(r.start - 1) + 1] = r.llh;
        local[2 * static_cast<size_t>(n)] += r.seconds;
    }
    MPI_Gather(local.data(), static_cast<int>(local.size()), MPI_DOUBLE, all.data(), static_cast<int>(local.size()),
               MPI_DOUBLE, 0, MPI_COMM_WORLD);
    int pick[2] = {0, 0}; /* kept start, its rank */
    if (rank == 0) {
        std::vector<int> starts, owner;
        std::vector<double> llhs;
        *seconds = 0.0;
        for (int s = 1; s <= n; s++)
            for (int r = 0; r < size; r++) {
                const double *a = all.data() + static_cast<size_t>(r) * local.size();
                if (s == 1) *seconds += a[2 * n];
                if (a[2 * (s - 1)] != 1.0) continue;
                starts.push_back(s);
                llhs.push_back(a[2 * (s - 1) + 1]);
                owner.push_back(r);
            }
        REQUIRE(static_cast<int>(starts.size()) == n);
        size_t k = static_cast<size_t>(Repli_pick_start(starts.data(), llhs.data(), n));
        pick[0] = starts[k];
        pick[1] = owner[k];
    }
    MPI_Bcast(pick, 2, MPI_INT, 0, MPI_COMM_WORLD);

    /* the kept run and every start's record on rank 0, in a driver of the fit's folder */
    EmDriver *d = rank == 0 ? driver_in(fits[fi]) : nullptr;
    std::vector<double> run;
    const PairResult *kept = here[static_cast<size_t>(pick[0] - 1)];
    if (rank == pick[1]) run = kept->run;
    if (pick[1] != 0) {
        if (rank == pick[1]) MPI_Send(run.data(), static_cast<int>(run.size()), MPI_DOUBLE, 0, TAG_RUN, MPI_COMM_WORLD);
        if (rank == 0) {
            run.resize(Repli_pack_size(d->kept));
            MPI_Recv(run.data(), static_cast<int>(run.size()), MPI_DOUBLE, pick[1], TAG_RUN, MPI_COMM_WORLD,
                     MPI_STATUS_IGNORE);
        }
    }
    /* the records: every rank's of this fit merged into one set, gathered on rank 0 */
    RepliStarts *merged = RepliStarts_new(n);
    for (const PairResult *r : here)
        if (r != nullptr) RepliStarts_merge(merged, r->recs.data());
    MpiRanks_starts_to_rank0(merged, rank, size);
    ScanRow row{};
    if (rank == 0) {
        Repli_unpack(d->kept, run.data());
        std::vector<double> buf(RepliStarts_pack_size(merged));
        RepliStarts_pack(merged, buf.data());
        RepliStarts_merge(d->starts, buf.data());
        d->kept_start = pick[0];
        int home = open(".", O_RDONLY | O_DIRECTORY);
        if (home < 0 || chdir(fits[fi].dir().c_str()) != 0)
            util_user_failure("Cannot enter the directory \"%s\".", fits[fi].dir().c_str());
        row = ScanProgram_write_fit(d, fits[fi], p);
        if (fchdir(home) != 0) util_user_failure("Cannot return to the working directory.");
        close(home);
        EmDriver_free(d);
    }
    RepliStarts_free(merged);
    return row;
}

} // namespace

int main(int argc, char **argv)
{
    /* a signal ends every rank at once, with no temporary file left; no checkpoint is kept */
    OutFile_catch_signals(FALSE);
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    EmDriver_set_threads(1);

    /* Every rank reads and checks the inputs; only rank 0 speaks and writes, and its choice of the
     * values to keep holds for every rank. */
    MpiRanks_meet_on_failure(TRUE);
    ScanPlan p = rank == 0 ? ScanProgram_plan(argc, argv, true)
                           : MpiRanks_silenced([&] { return ScanProgram_plan(argc, argv, false); });
    MpiRanks_meet_on_failure(FALSE);
    std::vector<int> keep(p.values.size());
    for (size_t k = 0; k < keep.size(); k++) keep[k] = p.values[k].keep ? 1 : 0;
    MPI_Bcast(keep.data(), static_cast<int>(keep.size()), MPI_INT, 0, MPI_COMM_WORLD);
    for (size_t k = 0; k < keep.size(); k++) p.values[k].keep = keep[k] == 1;
    if (rank == 0) ScanProgram_make_folders(p);
    MPI_Barrier(MPI_COMM_WORLD);

    const std::vector<ScanFitId> fits = ScanProgram_fits(p);
    int n = 1;
    {
        Own<Table> set(MpiRanks_silenced([] { return Table_read(EM_SETTINGS_FILE); }));
        int nstart = Table_get_int(set.get(), SET_ROW_NSTART, SET_COL);
        n = nstart > 1 ? nstart : 1;
    }
    const long npairs = static_cast<long>(fits.size()) * n;
    if (rank == 0 && npairs > 0)
        fprintf(stderr, "Fitting %zu values: %ld starts on %d ranks.\n", fits.size() / (p.holdout > 0.0 ? 2 : 1), npairs,
                size);
    std::vector<PairResult> mine;
    {
        const bool show = rank == 0 && Progress_wanted(stderr, FALSE) == TRUE;
        PairCounter counter;
        for (long q; (q = counter.next()) < npairs;)
            mine.push_back(run_pair(fits, static_cast<size_t>(q / n), static_cast<int>(q % n) + 1, n, show));
    }

    /* every fit's files, then each value's folder in place, on rank 0 */
    std::vector<ScanRow> full(p.values.size()), held(p.values.size());
    std::vector<double> secs(p.values.size(), 0.0);
    for (size_t fi = 0; fi < fits.size(); fi++) {
        double s = 0.0;
        ScanRow row = write_fit(p, fits, fi, n, mine, rank, size, &s);
        for (size_t k = 0; k < p.values.size(); k++)
            if (p.values[k].K == fits[fi].K) {
                (fits[fi].holdout ? held : full)[k] = row;
                secs[k] += s;
            }
    }
    int status = 0;
    if (rank == 0) {
        std::vector<ScanRow> rows;
        for (size_t k = 0; k < p.values.size(); k++) {
            ScanValue &v = p.values[k];
            if (!v.keep) v.row = ScanProgram_finish_value(v, full[k], p.holdout > 0.0 ? &held[k] : nullptr, secs[k]);
            rows.push_back(v.row);
            ScanProgram_print_value(v.row, p);
        }
        status = ScanProgram_conclude(p, rows);
    }
    MPI_Finalize();
    return status;
}
