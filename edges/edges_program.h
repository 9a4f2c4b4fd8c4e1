/* EdgesProgram: KORVEL-EDGES after its arguments: data.txt read, its warnings for gene edges,
 * every ordered pair of genes scored over the thread pool's threads (KORVEL_THREADS) with a
 * progress line on a terminal, refined by boosted trees unless the lagged ranking is asked for,
 * the first edges written to gene_edges.tsv with the genes' top modules when KORVEL-GNET's
 * modules.tsv lists the same genes. */
#ifndef KORVEL_EDGES_EDGES_PROGRAM_H
#define KORVEL_EDGES_EDGES_PROGRAM_H

#include <vector>

#include <string>

#include "edges/edges.h"
#include "edges/edges_trees.h"
#include "tsdat/tsdat.h"

/* Claims the working directory for gene_edges.tsv (util/outdir.h): FALSE with *why when it
 * cannot be written or another program is running there. */
int EdgesProgram_try_claim_dir(std::string *why);
/* The program with the options o (its progress hook is set here) and the refinement t (null: the
 * lagged ranking alone); an input error stops it (status 1). Returns the exit status. */
int EdgesProgram_run(EdgesOpts *o, const EdgesTrees *t);

/* The steps of the program that KORVEL-EDGES-MPI shares: data.txt read and checked against o, its
 * warnings written to standard error; returns the data's transitions (never null). */
EdgeData *EdgesProgram_read(const EdgesOpts *o, TSdatA **Ys);
/* gene_edges.tsv written from edges, with the modules of modules.tsv when they fit, and the line
 * that says so on standard output. */
void EdgesProgram_write(const TSdatA *Ys, const EdgeData *e, const std::vector<Edge> &edges);

#endif
