/* KORVEL-EM: estimates the state-space model from data.txt with the settings of KORVEL-EM.set by
 * EM from several random starts, keeps the best run, and writes bic.dat, starts.tsv, the
 * normalised model files and the state and data estimate files of every replicate. On a terminal
 * it shows its progress on standard error; warnings about the fit follow the results there.
 * Interrupted, it leaves the fit so far in KORVEL-EM.checkpoint and goes on from it when run
 * again (apps/em_checkpoint.h). */
#include <cstdio>

#include "apps/em_checkpoint.h"
#include "apps/em_driver.h"
#include "apps/progress.h"
#include "numeric/thread_pool.h"
#include "util/cli.h"

static const char *const EM_USAGE =
    "Usage: KORVEL-EM [-C DIR]\n"
    "Estimates the state-space model from data.txt with the settings of KORVEL-EM.set (both in the\n"
    "working directory) by EM from several random starts, keeps the best run and writes bic.dat,\n"
    "starts.tsv, the model files (observation_matrix.dat, system_matrix.dat,\n"
    "variance_obserbation.dat, initial_state.dat, eigen.dat, projection_matrix.dat) and the state and\n"
    "data estimates (state_*.dat, data_*.dat). Interrupted, it keeps the fit in KORVEL-EM.checkpoint\n"
    "and goes on from it when run again. KORVEL_THREADS sets the engine's threads (default: every core).\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help         print this help and exit;  --version  print the version and exit\n"
    "See README.md (Result files, Input files).\n";

int main(int argc, char **argv)
{
    Cli_no_arguments(argc, argv, "KORVEL-EM", EM_USAGE);
    long start = EmDriver_wall_seconds();
    EmCheckpoint_catch_signals();
    EmDriver_set_threads(ThreadPool_cores_available());
    EmDriver *d = EmDriver_new();
    {
        int n = RepliStarts_get_n(d->starts);
        Own<Progress> p(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                     Repli_get_nloop(d->kept), nullptr));
        Own<EmCheckpoint> ck(EmCheckpoint_new(d, p.get()));
        d->kept_start = EmCheckpoint_run_loop(ck.get());
    }
    EmDriver_write_results(d);
    EmDriver_warn(d);
    EmDriver_free(d);
    printf("calculation time = %ld(sec)\n", EmDriver_wall_seconds() - start);
    return 0;
}
