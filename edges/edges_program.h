/* EdgesProgram: KORVEL-EDGES after its arguments: data.txt read, every ordered pair of genes
 * scored over the thread pool's threads (KORVEL_THREADS) with a progress line on a terminal, the
 * strongest edges written to gene_edges.tsv with the genes' top modules when KORVEL-GNET's
 * modules.tsv lists the same genes. */
#ifndef KORVEL_EDGES_EDGES_PROGRAM_H
#define KORVEL_EDGES_EDGES_PROGRAM_H

#include "edges/edges.h"

/* The program with the options o (its progress hook is set here); an input error stops it
 * (status 1). Returns the exit status. */
int EdgesProgram_run(EdgesOpts *o);

#endif
