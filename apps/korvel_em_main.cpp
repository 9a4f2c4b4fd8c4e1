/* KORVEL-EM: estimates the state-space model from data.txt with the settings of KORVEL-EM.set by
 * EM from several random starts, keeps the best run, and writes bic.dat, starts.tsv, the
 * normalised model files and the state and data estimate files of every replicate. On a terminal
 * it shows its progress on standard error; warnings about the fit follow the results there.
 * Interrupted, it leaves the fit so far in KORVEL-EM.checkpoint and goes on from it when run
 * again (fit/em_loop.h). */
#include "fit/em_program.h"
#include "runtime/runtime.h"

static const char *const EM_USAGE =
    "Usage: KORVEL-EM [-C DIR]\n"
    "Estimates the state-space model from data.txt with the settings of KORVEL-EM.set (both in the\n"
    "working directory) by EM from several random starts, keeps the best run and writes bic.dat,\n"
    "starts.tsv (every start), em_trace.tsv (every start's log-likelihood by iteration), the model\n"
    "files (observation_matrix.dat, system_matrix.dat, variance_obserbation.dat, initial_state.dat,\n"
    "eigen.dat, projection_matrix.dat) and the state and data estimates (state_prediction.dat,\n"
    "state_filtering.dat, state_smoothing.dat, data_prediction.dat, data_filtering.dat,\n"
    "data_smoothing.dat).\n"
    "  data.txt       the measurements: KORVEL-PREP makes it from an expression matrix and a sample sheet\n"
    "  KORVEL-EM.set  the settings, one per row: korvel-settings >KORVEL-EM.set writes the example's\n"
    "Interrupted, it keeps the fit in KORVEL-EM.checkpoint and goes on from it when run again.\n"
    "KORVEL_THREADS sets the engine's threads (default: every core).\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help         print this help and exit;  --version  print the version and exit\n"
    "See README.md (Result files, Input files).\n";

int main(int argc, char **argv)
{
    Runtime_start(argc, argv, "KORVEL-EM", EM_USAGE, nullptr);
    return EmProgram_run();
}
