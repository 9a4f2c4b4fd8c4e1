/* EmMpiProgram: KORVEL-EM-MPI, KORVEL-EM with its starts shared out among the ranks of an MPI job
 * (mpirun -np P KORVEL-EM-MPI). Every rank reads the same inputs and replays the draws of every
 * start, runs the starts k with (k-1) % P == rank, and keeps its best; rank 0 picks the kept run
 * by the single process's rule in start order, receives its model from the rank that holds it
 * and writes every result file as KORVEL-EM does, starts.tsv from every rank's records of its
 * starts. The iteration log of verbose is collected and written by rank 0 in start order; rank 0
 * alone shows its progress on a terminal and writes the warnings of KORVEL-EM. */
#ifndef KORVEL_MPI_EM_MPI_PROGRAM_H
#define KORVEL_MPI_EM_MPI_PROGRAM_H

/* The whole program with its arguments (--help and --version answered by rank 0 alone with
 * usage, -C DIR on every rank); MPI_Init and MPI_Finalize inside. Returns the exit status. */
int EmMpiProgram_run(int argc, char **argv, const char *usage);

#endif
