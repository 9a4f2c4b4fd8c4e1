/* KORVEL-EM-MPI: KORVEL-EM with its starts shared out among the ranks of an MPI job
 * (mpirun -np P KORVEL-EM-MPI). Every rank reads the same inputs and replays the draws of every
 * start, runs the starts k with (k-1) % P == rank, and keeps its best; rank 0 picks the kept run
 * by the single process's rule in start order, receives its model from the rank that holds it
 * and writes every result file as KORVEL-EM does, starts.tsv from every rank's records of its
 * starts. The iteration log of verbose is collected and written by rank 0 in start order; rank 0
 * alone shows its progress on a terminal and writes the warnings of KORVEL-EM. */
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <mpi.h>

#include "apps/em_driver.h"
#include "apps/progress.h"
#include "util/outfile.h"
#include "util/util.h"

namespace {

enum { TAG_LOG = 1, TAG_RUN = 2 };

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

/* Moves the finished run held by rank `from` into rank 0's kept run. */
void kept_run_to_rank0(Repli *kept, int from, int rank)
{
    std::vector<double> buf(Repli_pack_size(kept));
    int n = static_cast<int>(buf.size());
    if (rank == from) {
        Repli_pack(kept, buf.data());
        MPI_Send(buf.data(), n, MPI_DOUBLE, 0, TAG_RUN, MPI_COMM_WORLD);
    } else if (rank == 0) {
        MPI_Recv(buf.data(), n, MPI_DOUBLE, from, TAG_RUN, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        Repli_unpack(kept, buf.data());
    }
}

/* Rank 0 receives every rank's records of its starts into its own. */
void starts_to_rank0(RepliStarts *s, int rank, int size)
{
    std::vector<double> mine(RepliStarts_pack_size(s));
    int n = static_cast<int>(mine.size());
    RepliStarts_pack(s, mine.data());
    std::vector<double> all(rank == 0 ? mine.size() * static_cast<size_t>(size) : 0);
    MPI_Gather(mine.data(), n, MPI_DOUBLE, all.data(), n, MPI_DOUBLE, 0, MPI_COMM_WORLD);
    if (rank != 0) return;
    for (int r = 1; r < size; r++) RepliStarts_merge(s, all.data() + static_cast<size_t>(r) * mine.size());
}

/* Starts k of 1..n with (k-1) % size == rank. */
int own_starts(int n, int rank, int size) { return rank < n ? (n - 1 - rank) / size + 1 : 0; }

/* Runs f with standard output and error sent to /dev/null. */
template <typename F> auto silenced(F f) -> decltype(f())
{
    fflush(nullptr);
    int out = dup(1), err = dup(2), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    auto r = f();
    fflush(nullptr);
    dup2(out, 1);
    dup2(err, 2);
    close(null);
    close(out);
    close(err);
    return r;
}

}  // namespace

/* The failure hook in place before the inputs were read. */
static UtilFailureHook mpi_previous_hook = nullptr;

/* Every rank reads the same inputs, so an input error ends every rank alike. They meet before they
 * exit: otherwise a silenced rank may end first and the launcher stop the job before rank 0 has
 * written the message. A rank that does not come within a few seconds is not waited for. */
static void mpi_meet_before_exit(void)
{
    if (mpi_previous_hook != nullptr) mpi_previous_hook();
    fflush(nullptr);
    MPI_Request req;
    if (MPI_Ibarrier(MPI_COMM_WORLD, &req) != MPI_SUCCESS) return;
    const double t0 = MPI_Wtime();
    int done = 0;
    while (done == 0 && MPI_Wtime() - t0 < 5.0) {
        MPI_Test(&req, &done, MPI_STATUS_IGNORE);
        if (done == 0) usleep(1000);
    }
}

int main(int argc, char **argv)
{
    long start = EmDriver_wall_seconds();
    /* a signal ends every rank at once, with no temporary file left; no checkpoint is kept */
    OutFile_catch_signals(FALSE);
    MPI_Init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);

    /* Every rank reads and checks the same inputs; an input error stops every rank alike, and only
     * rank 0 reports it. One engine thread per rank unless KORVEL_THREADS says otherwise. */
    auto read = [] {
        EmDriver_set_threads(1);
        return EmDriver_new();
    };
    mpi_previous_hook = util_get_failure_hook();
    util_set_failure_hook(mpi_meet_before_exit);
    EmDriver *d = (rank == 0) ? read() : silenced(read);
    util_set_failure_hook(mpi_previous_hook);

    StartLogs logs;
    int verbose = d->kept->verbose == TRUE;
    int n = RepliStarts_get_n(d->starts);
    Own<Progress> progress(Progress_new(stderr, rank == 0 && Progress_wanted(stderr, verbose), n,
                                        own_starts(n, rank, size), Repli_get_nloop(d->kept), "rank 0"));
    Repli_set_step_hook(d->kept, Progress_step_hook, progress.get());
    Repli_set_step_hook(d->trial, Progress_step_hook, progress.get());
    int best = Repli_iterate_part(d->kept, d->trial, d->nstart, d->ipg, rank, size,
                                  verbose ? StartLogs_hook : Progress_start_hook,
                                  verbose ? static_cast<void *>(&logs) : progress.get(), d->starts);
    Repli_set_step_hook(d->kept, nullptr, nullptr);
    Repli_set_step_hook(d->trial, nullptr, nullptr);
    if (size > 1) Progress_wait(progress.get());
    starts_to_rank0(d->starts, rank, size);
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
    if (winner != 0) kept_run_to_rank0(d->kept, winner, rank);

    progress.reset();
    if (rank == 0) {
        EmDriver_write_results(d);
        EmDriver_warn(d);
    }
    EmDriver_free(d);
    MPI_Finalize();
    if (rank == 0) printf("calculation time = %ld(sec)\n", EmDriver_wall_seconds() - start);
    return 0;
}
