/* KORVEL-EM-MPI: KORVEL-EM with its starts shared out among the ranks of an MPI job
 * (mpirun -np P KORVEL-EM-MPI), the same result files byte for byte (mpi/em_mpi_program.h). */
#include "mpi/em_mpi_program.h"

static const char *const EM_MPI_USAGE =
    "Usage: mpirun -np P KORVEL-EM-MPI [-C DIR]\n"
    "KORVEL-EM with its starts shared out among the ranks of an MPI job: it reads and writes exactly\n"
    "the files KORVEL-EM does (see KORVEL-EM --help), the same bytes for every number of ranks.\n"
    "  -C DIR, --dir DIR  run in DIR as if started there (every rank)\n"
    "  -h, --help         print this help and exit;  --version  print the version and exit\n"
    "See README.md (Many starts on many cores).\n";

int main(int argc, char **argv) { return EmMpiProgram_run(argc, argv, EM_MPI_USAGE); }
