/* MpiRanks: what the MPI programs share: every rank reading the same inputs with only rank 0
 * speaking, the ranks meeting before they exit on an input error, and a finished run and the
 * records of the starts moved to rank 0. */
#ifndef KORVEL_MPI_MPI_RANKS_H
#define KORVEL_MPI_MPI_RANKS_H

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <vector>
#include <unistd.h>

#include "em/repli.h"
#include "em/starts.h"

/* Runs f with standard output and error sent to /dev/null. */
template <typename F> auto MpiRanks_silenced(F f) -> decltype(f())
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

/* MPI_Init with SIGINT, SIGTERM and SIGHUP blocked while it runs, so that the threads the MPI
 * library makes there never take them: a signal reaches the main thread, which the result files'
 * writer holds it off from while a temporary file is made but not yet recorded (util/outfile.h). */
void MpiRanks_init(int *argc, char ***argv);
/* TRUE when the arguments ask for the usage (-h, --help) or the version: rank 0 has printed it
 * on standard output (the usage with the README's path), for the program to end with status 0. */
int MpiRanks_help(int argc, char **argv, const char *program, const char *usage, int rank);
/* With on TRUE, an input error from now on makes the failing rank wait (a few seconds at most)
 * for the others before it exits: every rank reads the same inputs, so an error ends every rank
 * alike, and otherwise a silenced rank may end first and the launcher stop the job before rank 0
 * has written the message. With on FALSE the failure hook is the one before. */
void MpiRanks_meet_on_failure(int on);
/* Rank 0 claims the working directory for the results it writes (claim, OutDir_try_claim with the
 * program's names); when it cannot, every rank stops (exit status 1) with rank 0's line, as on an
 * input error. Every rank calls it, with MpiRanks_meet_on_failure on. */
void MpiRanks_claim_on_rank0(int (*claim)(std::string *why), int rank);
/* Moves the finished run held by rank `from` into rank 0's run (the model and the result fields,
 * Repli_pack). Every rank calls it. */
void MpiRanks_run_to_rank0(Repli *run, int from, int rank);
/* Every rank's buffer (of any length) on rank root, in rank order; empty elsewhere. Every rank
 * calls it. */
std::vector<std::vector<double>> MpiRanks_gather(const std::vector<double> &mine, int root, int rank, int size);
/* Rank 0 receives every rank's records of its starts into its own. Every rank calls it. */
void MpiRanks_starts_to_rank0(RepliStarts *s, int rank, int size);

#endif
