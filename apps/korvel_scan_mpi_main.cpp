/* KORVEL-SCAN-MPI: KORVEL-SCAN with the (fit, start) pairs of the whole scan shared out among the
 * ranks of an MPI job (mpirun -np P KORVEL-SCAN-MPI SDIM...), the same files as KORVEL-SCAN
 * (mpi/scan_mpi_program.h). */
#include "mpi/scan_mpi_program.h"

int main(int argc, char **argv) { return ScanMpiProgram_run(argc, argv); }
