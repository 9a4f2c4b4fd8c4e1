/* KORVEL-EDGES: gene-to-gene edges from data.txt: every ordered pair of genes ranked by the lagged
 * partial correlation's evidence, refined by boosted trees on each target's strongest candidates
 * unless --method lagged, the first edges in gene_edges.tsv (edges/edges.h, edges/edges_refined.h). */
#include <string>
#include <vector>

#include "edges/edges_options.h"
#include "edges/edges_program.h"
#include "runtime/runtime.h"

int main(int argc, char **argv)
{
    const std::string usage = EdgesOptions_usage("KORVEL-EDGES");
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-EDGES", usage.c_str(), &args);
    EdgesOpts o{EDGES_TOP_DEFAULT, false, false};
    EdgesTrees t;
    bool lagged = false;
    EdgesOptions_parse(args, usage, &o, &t, &lagged);
    return EdgesProgram_run(&o, lagged ? nullptr : &t);
}
