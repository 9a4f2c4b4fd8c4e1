#include "mpi/em_mpi_program.h"

#include <cstdio>
#include <deque>
#include <cstdlib>
#include <string>
#include <vector>

#include <mpi.h>

#include "fit/em_fit.h"
#include "fit/fit_progress.h"
#include "mpi/mpi_ranks.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

enum { TAG_LOG = 1 };

/* The iteration logs of the starts run on this rank, one memory stream each. */
struct StartLogs {
    std::vector<int> starts;
    std::deque<char *> bufs; /* a deque keeps the addresses the streams write through */
    std::deque<size_t> lens;
    std::vector<FILE *> streams;
};

void StartLogs_hook(Repli *run, int start, void *ctx)
{
    StartLogs *L = static_cast<StartLogs *>(ctx);
    L->starts.push_back(start);
    L->bufs.push_back(nullptr);
    L->lens.push_back(0);
    FILE *fp = open_memstream(&L->bufs.back(), &L->lens.back());
    REQUIRE(fp != nullptr);
    L->streams.push_back(fp);
    Repli_set_log(run, fp);
}

/* Rank 0 writes every start's log in start order; the others send theirs. */
void StartLogs_collect(StartLogs *L, int nstart, int rank, int size)
{
    for (FILE *fp : L->streams) fclose(fp); /* fixes bufs and lens */
    if (rank != 0) {
        for (size_t k = 0; k < L->starts.size(); k++)
            MPI_Send(L->bufs[k], static_cast<int>(L->lens[k]), MPI_CHAR, 0, TAG_LOG, MPI_COMM_WORLD);
    } else {
        size_t own = 0;
        for (int start = 1; start <= (nstart > 1 ? nstart : 1); start++) {
            int from = (start - 1) % size;
            if (from == 0) {
                fwrite(L->bufs[own], 1, L->lens[own], stderr);
                own++;
            } else {
                MPI_Status st;
                int n = 0;
                MPI_Probe(from, TAG_LOG, MPI_COMM_WORLD, &st);
                MPI_Get_count(&st, MPI_CHAR, &n);
                std::string text(static_cast<size_t>(n), '\0');
                MPI_Recv(&text[0], n, MPI_CHAR, from, TAG_LOG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
                fwrite(text.data(), 1, text.size(), stderr);
            }
        }
        fflush(stderr);
    }
    for (char *b : L->bufs) free(b);
}

/* Starts k of 1..n with (k-1) % size == rank. */
int own_starts(int n, int rank, int size) { return rank < n ? (n - 1 - rank) / size + 1 : 0; }

}  // namespace

int EmMpiProgram_run(int argc, char **argv, const char *usage)
{
    long start = Runtime_wall_seconds();
    /* a signal ends every rank at once, with no temporary file left; no checkpoint is kept */
    OutFile_catch_signals(FALSE);
    MpiRanks_init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    /* --help and --version on rank 0 alone; -C DIR on every rank */
    if (MpiRanks_help(argc, argv, "KORVEL-EM-MPI", usage, rank) == TRUE) {
        MPI_Finalize();
        return 0;
    }
    Cli_no_arguments(argc, argv, "KORVEL-EM-MPI", usage);
    Runtime_hint_missing_inputs();

    /* Every rank reads and checks the same inputs; an input error stops every rank alike, and only
     * rank 0 reports it. One engine thread per rank unless KORVEL_THREADS says otherwise. */
    auto read = [] {
        Runtime_set_threads(1);
        return EmFit_new();
    };
    MpiRanks_meet_on_failure(TRUE);
    MpiRanks_claim_on_rank0(EmFit_try_claim_dir, rank);
    EmFit *d = (rank == 0) ? read() : MpiRanks_silenced(read);
    MpiRanks_meet_on_failure(FALSE);

    StartLogs logs;
    int verbose = d->kept->verbose == TRUE;
    int n = RepliStarts_get_n(d->starts);
    Own<Progress> progress(Progress_new(stderr, rank == 0 && Progress_wanted(stderr, verbose), n,
                                        own_starts(n, rank, size), Repli_get_nloop(d->kept), "rank 0"));
    Repli_set_step_hook(d->kept, FitProgress_step_hook, progress.get());
    Repli_set_step_hook(d->trial, FitProgress_step_hook, progress.get());
    int best = Repli_iterate_part(d->kept, d->trial, d->nstart, d->ipg, rank, size,
                                  verbose ? StartLogs_hook : FitProgress_start_hook,
                                  verbose ? static_cast<void *>(&logs) : progress.get(), d->starts);
    Repli_set_step_hook(d->kept, nullptr, nullptr);
    Repli_set_step_hook(d->trial, nullptr, nullptr);
    if (size > 1) Progress_wait(progress.get());
    MpiRanks_starts_to_rank0(d->starts, rank, size);
    if (verbose) {
        StartLogs_collect(&logs, d->nstart, rank, size);
        Repli_set_log(d->kept, stderr);
        Repli_set_log(d->trial, stderr);
    }

    double llh = Repli_get_cllh(d->kept);
    std::vector<int> starts(static_cast<size_t>(size));
    std::vector<double> llhs(static_cast<size_t>(size));
    MPI_Gather(&best, 1, MPI_INT, starts.data(), 1, MPI_INT, 0, MPI_COMM_WORLD);
    MPI_Gather(&llh, 1, MPI_DOUBLE, llhs.data(), 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    int winner = 0;
    if (rank == 0) {
        std::vector<int> cs;
        std::vector<double> cl;
        std::vector<int> owner;
        for (int r = 0; r < size; r++) {
            if (starts[static_cast<size_t>(r)] == 0) continue;
            cs.push_back(starts[static_cast<size_t>(r)]);
            cl.push_back(llhs[static_cast<size_t>(r)]);
            owner.push_back(r);
        }
        size_t pick = static_cast<size_t>(Repli_pick_start(cs.data(), cl.data(), static_cast<int>(cs.size())));
        winner = owner[pick];
        d->kept_start = cs[pick];
    }
    MPI_Bcast(&winner, 1, MPI_INT, 0, MPI_COMM_WORLD);
    MpiRanks_run_to_rank0(d->kept, winner, rank);

    progress.reset();
    if (rank == 0) {
        OutFile_finish_with_publish();
        EmFit_write_results_or_fail(d);
        EmFit_warn(d);
    }
    EmFit_free(d);
    MPI_Finalize();
    if (rank == 0) printf("calculation time = %ld(sec)\n", Runtime_wall_seconds() - start);
    return 0;
}
