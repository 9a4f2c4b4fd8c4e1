#include "mpi/mpi_ranks.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <pthread.h>
#include <vector>

#include <mpi.h>

#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/util.h"

namespace {

enum { TAG_RUN = 2 };

/* The failure hook in place before MpiRanks_meet_on_failure. */
UtilFailureHook previous_hook = nullptr;

void meet_before_exit(void)
{
    if (previous_hook != nullptr) previous_hook();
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

} // namespace

void MpiRanks_claim_on_rank0(int (*claim)(std::string *why), int rank)
{
    REQUIRE(claim != nullptr);
    std::string why;
    int ok = rank == 0 ? claim(&why) : TRUE;
    MPI_Bcast(&ok, 1, MPI_INT, 0, MPI_COMM_WORLD);
    if (ok == TRUE) return;
    if (rank == 0) util_user_failure("%s", why.c_str());
    util_exit_failure();
}

void MpiRanks_meet_on_failure(int on)
{
    if (on == TRUE) {
        previous_hook = util_get_failure_hook();
        util_set_failure_hook(meet_before_exit);
    } else {
        util_set_failure_hook(previous_hook);
    }
}

void MpiRanks_run_to_rank0(Repli *run, int from, int rank)
{
    if (from == 0) return;
    std::vector<double> buf(Repli_pack_size(run));
    int n = static_cast<int>(buf.size());
    if (rank == from) {
        Repli_pack(run, buf.data());
        MPI_Send(buf.data(), n, MPI_DOUBLE, 0, TAG_RUN, MPI_COMM_WORLD);
    } else if (rank == 0) {
        MPI_Recv(buf.data(), n, MPI_DOUBLE, from, TAG_RUN, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
        Repli_unpack(run, buf.data());
    }
}

std::vector<std::vector<double>> MpiRanks_gather(const std::vector<double> &mine, int root, int rank, int size)
{
    int n = static_cast<int>(mine.size());
    std::vector<int> counts(rank == root ? static_cast<size_t>(size) : 0), at(counts.size(), 0);
    MPI_Gather(&n, 1, MPI_INT, counts.data(), 1, MPI_INT, root, MPI_COMM_WORLD);
    size_t total = 0;
    for (size_t r = 0; r < counts.size(); r++) {
        at[r] = static_cast<int>(total);
        total += static_cast<size_t>(counts[r]);
    }
    std::vector<double> all(total);
    MPI_Gatherv(mine.data(), n, MPI_DOUBLE, all.data(), counts.data(), at.data(), MPI_DOUBLE, root, MPI_COMM_WORLD);
    std::vector<std::vector<double>> out(counts.size());
    for (size_t r = 0; r < counts.size(); r++) out[r].assign(all.begin() + at[r], all.begin() + at[r] + counts[r]);
    return out;
}

void MpiRanks_starts_to_rank0(RepliStarts *s, int rank, int size)
{
    std::vector<std::vector<double>> all = MpiRanks_gather(RepliStarts_pack(s), 0, rank, size);
    for (size_t r = 1; r < all.size(); r++) RepliStarts_merge(s, all[r].data(), all[r].size());
}

void MpiRanks_init(int *argc, char ***argv)
{
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    MPI_Init(argc, argv);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

int MpiRanks_help(int argc, char **argv, const char *program, const char *usage, int rank)
{
    REQUIRE(program != nullptr && usage != nullptr);
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg != "-h" && arg != "--help" && arg != "--version") continue;
        if (rank == 0 && arg == "--version") printf("%s %s\n", program, CLI_VERSION);
        if (rank == 0 && arg != "--version") {
            const std::string readme = Runtime_readme_path();
            printf("%s%s", usage, readme.empty() ? "" : ("README: " + readme + "\n").c_str());
        }
        fflush(stdout);
        return TRUE;
    }
    return FALSE;
}
