/* EdgesOptions: the options of KORVEL-EDGES and KORVEL-EDGES-MPI, read from their arguments into
 * the ranking's options and the refinement's settings, with the usage both programs print. */
#ifndef KORVEL_EDGES_EDGES_OPTIONS_H
#define KORVEL_EDGES_EDGES_OPTIONS_H

#include <string>
#include <vector>

#include "edges/edges.h"
#include "edges/edges_trees.h"

/* The usage text of the program named program ("KORVEL-EDGES" or "mpirun -np P KORVEL-EDGES-MPI"). */
std::string EdgesOptions_usage(const char *program);
/* Reads args (after Cli_common): *o and *t from their defaults and the options, *lagged TRUE with
 * --method lagged. An argument that is not an option, or a value out of its range, is refused
 * (usage, status 2; a bad value says which). */
void EdgesOptions_parse(const std::vector<std::string> &args, const std::string &usage, EdgesOpts *o, EdgesTrees *t,
                        bool *lagged);

#endif
