#include "mpi/edges_mpi_program.h"

#include <cstdio>
#include <string>
#include <vector>

#include <mpi.h>

#include "edges/edges_options.h"
#include "edges/edges_program.h"
#include "edges/edges_refined.h"
#include "mpi/mpi_ranks.h"
#include "runtime/runtime.h"
#include "util/cli.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

int EdgesMpiProgram_run(int argc, char **argv)
{
    OutFile_catch_signals(FALSE);
    MpiRanks_init(&argc, &argv);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    const std::string usage = EdgesOptions_usage("mpirun -np P KORVEL-EDGES-MPI");
    /* --help and --version on rank 0 alone; -C DIR on every rank */
    if (MpiRanks_help(argc, argv, "KORVEL-EDGES-MPI", usage.c_str(), rank) == TRUE) {
        MPI_Finalize();
        return 0;
    }
    std::vector<std::string> args;
    Cli_common(argc, argv, "KORVEL-EDGES-MPI", usage.c_str(), &args);
    EdgesOpts o{EDGES_TOP_DEFAULT, false, false};
    EdgesTrees t;
    bool lagged = false;
    EdgesOptions_parse(args, usage, &o, &t, &lagged);
    /* rank 0 claims the directory; every rank reads and checks the same data; only rank 0 speaks */
    Runtime_hint_missing_inputs();
    MpiRanks_claim_on_rank0(EdgesProgram_try_claim_dir, rank);
    Runtime_set_threads_all_cores();
    TSdatA *ys = nullptr;
    MpiRanks_meet_on_failure(TRUE);
    EdgeData *ed = rank == 0 ? EdgesProgram_read(&o, &ys) : MpiRanks_silenced([&] { return EdgesProgram_read(&o, &ys); });
    MpiRanks_meet_on_failure(FALSE);
    Own<EdgeData> e(ed);
    Own<TSdatA> Ys(ys);
    char *const *names = TSdatA_get_names(Ys.get());
    std::vector<Edge> edges;
    if (lagged) {
        if (rank == 0) edges = Edges_rank(e.get(), &o, names);
    } else {
        EdgesOpts all = o;
        all.consistent = false;
        EdgesScreen screen;
        screen.m = t.candidates;
        const std::vector<Edge> head = Edges_rank(e.get(), &all, names, &screen);
        std::vector<double> mine, importance;
        EdgesRefined_importances(e.get(), &screen, &t, rank, size, &mine);
        /* each target's importances come from one rank, the others' slots 0: the sum is exact */
        importance.assign(mine.size(), 0.0);
        MPI_Reduce(mine.data(), importance.data(), static_cast<int>(mine.size()), MPI_DOUBLE, MPI_SUM, 0,
                   MPI_COMM_WORLD);
        if (rank == 0) edges = EdgesRefined_order(e.get(), &o, names, head, &screen, importance);
    }
    if (rank == 0) EdgesProgram_write(Ys.get(), e.get(), edges);
    fflush(nullptr);
    MPI_Finalize();
    return 0;
}
