/* KORVEL-EDGES: gene-to-gene edges from data.txt: for every ordered pair of genes the partial
 * correlation of the target's level with the regulator's level one time point before, given the
 * target's own level then, over the lag-one transitions of every replicate, and its spread over
 * replicate subsets; the strongest edges by |score| in gene_edges.tsv (edges/edges.h). */
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "edges/edges_program.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/util.h"

namespace {

const char *const EDGES_USAGE =
    "Usage: KORVEL-EDGES [--top K] [--consistent]\n"
    "Scores every ordered pair of genes of data.txt (in the working directory): the partial\n"
    "correlation of the target's level with the regulator's level one time point before, given the\n"
    "target's own level then, over the lag-one transitions of every replicate. Writes the strongest\n"
    "edges by |score| to gene_edges.tsv, with the score's least and largest value over replicate\n"
    "subsets (each replicate left out in turn; with two replicates, each alone).\n"
    "  --top K       keep the K strongest edges (default 10000)\n"
    "  --consistent  keep only edges whose sign holds in every replicate subset\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help    print this help and exit;  --version  print the version and exit\n"
    "The score measures lagged dependence, not proof of regulation, and carries no p-value (see\n"
    "README.md, \"Which network to read\"). The engine uses every core unless KORVEL_THREADS says\n"
    "otherwise.\n";

} // namespace

int main(int argc, char **argv)
{
    EdgesOpts o{EDGES_TOP_DEFAULT, false, false};
    std::vector<std::string> args;
    Runtime_start(argc, argv, "KORVEL-EDGES", EDGES_USAGE, &args);
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--consistent") {
            o.consistent = true;
        } else if (a == "--top" || a.rfind("--top=", 0) == 0) {
            if (a == "--top" && i + 1 >= args.size()) util_user_failure("--top needs a number of edges, e.g. --top 10000.");
            std::string v = a == "--top" ? args[++i] : a.substr(6);
            char *end = nullptr;
            errno = 0;
            long k = strtol(v.c_str(), &end, 10);
            if (v.empty() || v[0] < '0' || v[0] > '9' || *end != '\0' || errno != 0 || k < 1)
                util_user_failure("--top \"%s\" is not a number of edges: give a whole number of at least 1.", v.c_str());
            o.top = k;
        } else {
            Cli_usage_error(EDGES_USAGE, "Unknown argument \"" + a + "\".");
        }
    }
    return EdgesProgram_run(&o);
}
