/* ScanMpiProgram: KORVEL-SCAN-MPI, KORVEL-SCAN with the (fit, start) pairs of the whole scan shared out among the
 * ranks of an MPI job (mpirun -np P KORVEL-SCAN-MPI SDIM...). Every rank reads and checks the same
 * inputs; rank 0 keeps the values fitted earlier and makes the folders of the others. The pairs,
 * largest sdim first (a value's full-data fit, then its held-out fit, each start in order), go to
 * the ranks one at a time as they come free; a start runs from the same drawn model wherever it
 * runs. Then for every fit rank 0 picks the kept start by the single process's rule in start
 * order, receives its run from the rank that holds it and writes the fit's files as KORVEL-SCAN
 * does, so that every file is the single process's, byte for byte, whatever the number of ranks
 * (the seconds of scan.tsv, the summed wall time of a value's starts, aside). A signal ends every
 * rank at once; values already in place stay, and a re-run fits the rest. */
#ifndef KORVEL_MPI_SCAN_MPI_PROGRAM_H
#define KORVEL_MPI_SCAN_MPI_PROGRAM_H

/* The whole program with its arguments (those of KORVEL-SCAN, scan/scan_options.h; --help and
 * --version answered by rank 0 alone); MPI_Init and MPI_Finalize inside. Returns the exit status. */
int ScanMpiProgram_run(int argc, char **argv);

#endif
