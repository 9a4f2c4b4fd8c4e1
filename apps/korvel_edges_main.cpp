/* KORVEL-EDGES: gene-to-gene edges from data.txt: for every ordered pair of genes the partial
 * correlation of the target's level with the regulator's level one time point before, given the
 * target's own level then, over the lag-one transitions of every replicate, and its spread over
 * replicate subsets; the strongest edges by |score| in gene_edges.tsv (edges/edges.h). */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

#include "apps/em_driver.h"
#include "apps/progress.h"
#include "edges/edges.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "numeric/thread_pool.h"
#include "util/cli.h"
#include "util/outfile.h"
#include "util/table.h"
#include "util/tsv.h"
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

/* Every gene's top module from modules.tsv of KORVEL-GNET when it is there and lists the genes
 * of the data in their order (otherwise a line says why it is not used); FALSE without it. */
bool edges_top_modules(const TSdatA *Ys, std::vector<int> *top)
{
    if (access("modules.tsv", R_OK) != 0) return false;
    Own<Table> t(Table_read("modules.tsv"));
    const int n = TSdatA_get_nobj(Ys), nc = Table_get_ncol(t.get());
    bool ok = Table_get_nrow(t.get()) == n + 1 && nc >= 4;
    for (int i = 0; ok && i < n; i++) {
        char *name = Table_to_Cstr(t.get(), i + 1, 0);
        ok = Tsv_unquote(name) == TSdatA_get_name(Ys, i);
        free(name);
    }
    if (!ok) {
        fputs("modules.tsv does not list the genes of data.txt in their order: no module columns.\n", stderr);
        return false;
    }
    top->assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; i++) {
        char *v = Table_to_Cstr(t.get(), i + 1, nc - 2);
        (*top)[static_cast<size_t>(i)] = atoi(v);
        free(v);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    EdgesOpts o{EDGES_TOP_DEFAULT, false, false};
    std::vector<std::string> args;
    Cli_common(argc, argv, "KORVEL-EDGES", EDGES_USAGE, &args);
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
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    EmDriver_set_threads(ThreadPool_cores_available());
    Own<TSdatA> Ys(TSdatA_read(EM_DATA_FILE));
    if (o.consistent && TSdatA_get_ntsd(Ys.get()) < 2)
        util_user_failure("--consistent needs two or more replicates: " EM_DATA_FILE " has one.");
    std::string why;
    Own<EdgeData> e(EdgeData_new(Ys.get(), &why));
    if (!e) util_user_failure("%s.", why.c_str());
    if (e->nrep == 1)
        fputs("One replicate: score_min, score_max and consistent are left empty (they need two or more).\n", stderr);
    /* on a terminal, a line of the targets scored so far, cleared before the results */
    Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, FALSE), 1, 1, 1, nullptr));
    o.on_targets = [](long done, long total, void *ctx) {
        Progress_work(static_cast<Progress *>(ctx), "scoring pairs: target genes", done, total);
    };
    o.targets_ctx = pr.get();
    std::vector<Edge> edges = Edges_rank(e.get(), &o, TSdatA_get_names(Ys.get()));
    pr.reset();
    std::vector<int> top;
    const bool modules = edges_top_modules(Ys.get(), &top);
    OutFile *of = OutFile_open(EDGES_FILE);
    Edges_print(OutFile_fp(of), edges, TSdatA_get_names(Ys.get()), modules ? &top : nullptr);
    OutFile_commit(of);
    printf("%zu edges of %d genes over %d transitions in " EDGES_FILE "\n", edges.size(), e->nobj, e->m);
    return 0;
}
