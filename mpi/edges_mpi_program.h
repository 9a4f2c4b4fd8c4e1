/* EdgesMpiProgram: KORVEL-EDGES-MPI, the gene edges with the refined ranking's targets shared
 * among the ranks of an MPI job: every rank reads the data and screens the pairs, each fits the
 * trees of its share of the targets, rank 0 gathers the importances and writes exactly the
 * gene_edges.tsv of KORVEL-EDGES, for any number of ranks. */
#ifndef KORVEL_MPI_EDGES_MPI_PROGRAM_H
#define KORVEL_MPI_EDGES_MPI_PROGRAM_H

/* The program on argc, argv; returns the exit status. */
int EdgesMpiProgram_run(int argc, char **argv);

#endif
