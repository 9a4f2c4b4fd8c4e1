/* KORVEL-EDGES-MPI: KORVEL-EDGES with the refined ranking's targets shared among the ranks of an
 * MPI job (mpirun -np P KORVEL-EDGES-MPI), the same gene_edges.tsv byte for byte
 * (mpi/edges_mpi_program.h). */
#include "mpi/edges_mpi_program.h"

int main(int argc, char **argv) { return EdgesMpiProgram_run(argc, argv); }
