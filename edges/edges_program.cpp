/*
 * Carries a ranking run from the data file to the finished edge file. EdgesProgram_run claims the
 * directory, sets the threads, reads and checks the data, ranks with or without the trees, and
 * writes the result, in that order, so a refusal comes before the costly work. The read step hands
 * over two owned objects, which the ranking and the writing then only borrow. Progress flows back
 * through a hook in the options that points at a local of the run.
 */
#include "edges/edges_program.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "numeric/thread_pool.h"
#include "edges/edges_refined.h"
#include "files/files.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "tsdat/tsdat.h"
#include "util/outdir.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/table.h"
#include "util/tsv.h"
#include "util/util.h"

/* Every gene's top module from modules.tsv of KORVEL-GNET when it is there and lists the genes
 * of the data in their order (otherwise a line says why it is not used); FALSE without it. */
static bool EdgesProgram_top_modules(const TSdatA *Ys, std::vector<int> *top)
{
    // Module columns are optional, so an absent or unreadable file passes in silence, while a file
    // that does not fit gets a message below.
    if (access(FILES_MODULES, R_OK) != 0) return false;
    Own<Table> t(Table_read(FILES_MODULES));
    const int n = TSdatA_get_nobj(Ys), nc = Table_get_ncol(t.get());
    // One heading row and one row per gene make n + 1 rows. The column test keeps nc - 2, read
    // further down, a valid index.
    bool ok = Table_get_nrow(t.get()) == n + 1 && nc >= 4;
    // Rows are matched to genes by position alone later on, so each name must agree at its own
    // index. The loop ends at the first mismatch, and each string from Table_to_Cstr is freed
    // here.
    for (int i = 0; ok && i < n; i++) {
        char *name = Table_to_Cstr(t.get(), i + 1, 0);
        ok = Tsv_unquote(name) == TSdatA_get_name(Ys, i);
        free(name);
    }
    if (!ok) {
        fputs(FILES_MODULES " does not list the genes of " FILES_DATA " in their order: no module columns.\n", stderr);
        return false;
    }
    top->assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; i++) {
        // The module is taken from the last column but one. Text that is not a number gives 0 from
        // atoi.
        char *v = Table_to_Cstr(t.get(), i + 1, nc - 2);
        (*top)[static_cast<size_t>(i)] = atoi(v);
        free(v);
    }
    return true;
}

// On success the caller owns both the returned transitions and *Ys_out. The Own wrapper holds the
// data until then, and *Ys_out is set only at the end.
EdgeData *EdgesProgram_read(const EdgesOpts *o, TSdatA **Ys_out)
{
    REQUIRE(o != nullptr && Ys_out != nullptr);
    Own<TSdatA> Ys(TSdatA_read(FILES_DATA));
    if (o->consistent && TSdatA_get_ntsd(Ys.get()) < 2)
        util_user_failure("--consistent needs two or more replicates: " FILES_DATA " has one.");
    // The limit applies to the count kept for this many genes, not to o->top itself, and is tested
    // before the transitions are built.
    const long kept = Edges_kept_at_most(o->top, TSdatA_get_nobj(Ys.get()));
    if (kept > EDGES_TOP_MAX)
        util_user_failure("--top %ld would keep up to %ld edges of these %d genes, up to %.0f MB in memory with %d "
                          "threads; KORVEL-EDGES keeps at most %ld edges: give --top %ld or less.",
                          o->top, kept, TSdatA_get_nobj(Ys.get()),
                          Edges_memory_bytes(kept, ThreadPool_get_threads()) / 1e6, ThreadPool_get_threads(), EDGES_TOP_MAX,
                          EDGES_TOP_MAX);
    std::string why;
    EdgeData *e = EdgeData_new(Ys.get(), &why);
    if (e == nullptr) util_user_failure("%s.", why.c_str());
    if (e->nrep == 1)
        fputs("One replicate: score_min, score_max and consistent are left empty (they need two or more).\n", stderr);
    for (const std::string &w : Edges_warnings(e, TSdatA_get_names(Ys.get()))) fprintf(stderr, "%s\n", w.c_str());
    *Ys_out = Ys.release();
    return e;
}

void EdgesProgram_write(const TSdatA *Ys, const EdgeData *e, const std::vector<Edge> &edges)
{
    REQUIRE(Ys != nullptr && e != nullptr);
    std::vector<int> top;
    // The modules are read before the output is opened; when they do not fit, a null pointer goes
    // to Edges_print and the edges are written all the same.
    const bool modules = EdgesProgram_top_modules(Ys, &top);
    /* the run is finished once gene_edges.tsv is in place, whatever signal comes then */
    OutFile_finish_with_publish();
    OutFile *of = OutFile_open(FILES_GENE_EDGES);
    Edges_print(OutFile_fp(of), edges, TSdatA_get_names(Ys), modules ? &top : nullptr);
    // The summary line follows the commit, so it does not announce a file that is not yet in
    // place.
    OutFile_commit(of);
    printf("%zu edges of %d genes over %d transitions in " FILES_GENE_EDGES "\n", edges.size(), e->nobj, e->m);
}

int EdgesProgram_try_claim_dir(std::string *why)
{
    // The count passed below must grow with this array. The names are relative to ".", so any
    // change of directory has to come before the claim.
    static const char *const names[] = {FILES_GENE_EDGES};
    return OutDir_try_claim(".", names, 1, why);
}

int EdgesProgram_run(EdgesOpts *o, const EdgesTrees *t)
{
    REQUIRE(o != nullptr);
    std::string why;
    if (EdgesProgram_try_claim_dir(&why) != TRUE) util_user_failure("%s", why.c_str());
    // The thread count is settled before the read step, whose message about memory asks for it.
    Runtime_set_threads_all_cores();
    TSdatA *ys = nullptr;
    // ys is filled by this call and gets its owner on the next line.
    Own<EdgeData> e(EdgesProgram_read(o, &ys));
    Own<TSdatA> Ys(ys);
    /* on a terminal, a line of the targets through the stage of the ranking at work (scoring, the
     * trees, placing the candidates), cleared before the results */
    Own<Progress> pr(Progress_new(stderr, Progress_wanted(stderr, FALSE), 1, 1, 1, nullptr));
    // The hook below captures nothing and reaches this state through its ctx pointer, so line and
    // pr must live until the ranking has returned.
    struct Line {
        Progress *p;
        std::string stage;
    } line{pr.get(), EDGES_STAGE_SCORE};
    o->on_targets = [](const char *stage, long done, long total, void *ctx) {
        Line *l = static_cast<Line *>(ctx);
        // The stage starts as EDGES_STAGE_SCORE, so scoring reports do not begin new work, but the
        // first report of another stage does. There is no lock here: calls must come one at a
        // time, as EdgesRefined_importances ensures with its mutex.
        if (l->stage != stage) {
            l->stage = stage;
            Progress_work_begin(l->p);
        }
        Progress_work(l->p, (l->stage + ": target genes").c_str(), done, total);
    };
    o->targets_ctx = &line;
    std::vector<Edge> edges = t != nullptr ? EdgesRefined_rank(e.get(), o, t, TSdatA_get_names(Ys.get()))
                                           : Edges_rank(e.get(), o, TSdatA_get_names(Ys.get()));
    pr.reset();
    EdgesProgram_write(Ys.get(), e.get(), edges);
    return 0;
}
