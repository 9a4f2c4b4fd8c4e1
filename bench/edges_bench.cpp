/* korvel-bench-edges: the cost of KORVEL-EDGES on a large data set against the arithmetic it cannot
 * avoid. Simulates N genes (korvel-sim: 3 replicates of 12 time points, 36 samples), runs
 * KORVEL-EDGES on one engine thread and on --threads threads as child processes (wall time, peak
 * resident memory), and times in this process, on one thread, the floor: the matrix products of
 * every block pair that the scores of all pairs come from (two per replicate, the data having no
 * missing cell), with the same BLAS. Prints one table on standard output.
 * Usage: korvel-bench-edges [--genes N] [--threads T] [--bin DIR] */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gsl/gsl_blas.h>

#include "edges/edges.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"
#include "util/own.h"

namespace {

double now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

struct Run {
    int status;
    double wall;
    long maxrss; /* kB */
};

/* exe with args in dir, output to dir/log, env entries "NAME=value" added. */
Run spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &dir,
          const std::vector<std::string> &env)
{
    std::vector<char *> argv{const_cast<char *>(exe.c_str())};
    for (const std::string &s : args) argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    fflush(nullptr);
    double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open((dir + "/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        for (const std::string &kv : env) putenv(const_cast<char *>(kv.c_str()));
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    wait4(pid, &st, 0, &ru);
    return Run{WIFEXITED(st) ? WEXITSTATUS(st) : -1, now() - t0, ru.ru_maxrss};
}

/* The floor: for every block pair of 256 genes and every replicate, A_k B_k' and B_k B_k'. */
double products_floor(const EdgeData *e)
{
    const size_t n = static_cast<size_t>(e->nobj), bs = 256;
    Own<Gmat> out(gsl_matrix_alloc(bs, bs));
    double t0 = now();
    for (size_t r0 = 0; r0 < n; r0 += bs)
        for (size_t c0 = 0; c0 < n; c0 += bs) {
            const size_t nr = std::min(bs, n - r0), nc = std::min(bs, n - c0);
            for (int k = 0; k < e->nrep; k++) {
                const size_t j0 = static_cast<size_t>(e->rep0[static_cast<size_t>(k)]),
                             mk = static_cast<size_t>(e->rep0[static_cast<size_t>(k) + 1]) - j0;
                gsl_matrix_view o = gsl_matrix_submatrix(out.get(), 0, 0, nr, nc);
                gsl_matrix_const_view Bc = gsl_matrix_const_submatrix(e->B, c0, j0, nc, mk);
                for (const Gmat *X : {e->A, e->B}) {
                    gsl_matrix_const_view L = gsl_matrix_const_submatrix(X, r0, j0, nr, mk);
                    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &L.matrix, &Bc.matrix, 0.0, &o.matrix);
                }
            }
        }
    return now() - t0;
}

} // namespace

int main(int argc, char **argv)
{
    int genes = 20000, threads = 8;
    std::string bin = KORVEL_BENCH_BIN_DIR;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--genes") genes = atoi(argv[i + 1]);
        else if (a == "--threads") threads = atoi(argv[i + 1]);
        else if (a == "--bin") bin = argv[i + 1];
        else {
            fprintf(stderr, "Usage: korvel-bench-edges [--genes N] [--threads T] [--bin DIR]\n");
            return 1;
        }
    }
    if (genes < 10 || threads < 1) {
        fprintf(stderr, "korvel-bench-edges: --genes takes at least 10, --threads at least 1\n");
        return 1;
    }
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    char tmpl[] = "/tmp/korvel-bench-edges.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    fprintf(stderr, "korvel-bench-edges: simulating %d genes in %s\n", genes, dir.c_str());
    Run sim = spawn(bin + "/tools/korvel-sim", {"-g", std::to_string(genes), "-k", "10", "-t", "12", "-r", "3", "-s", "4", "-o", "."},
                    dir, {});
    if (sim.status != 0) return 1;
    Run one = spawn(bin + "/apps/KORVEL-EDGES", {}, dir, {"KORVEL_THREADS=1"});
    Run many = spawn(bin + "/apps/KORVEL-EDGES", {}, dir, {"KORVEL_THREADS=" + std::to_string(threads)});
    Own<TSdatA> Ys(TSdatA_read((dir + "/data.txt").c_str()));
    std::string why;
    Own<EdgeData> e(EdgeData_new(Ys.get(), &why));
    double floor = e ? products_floor(e.get()) : 0.0;
    double load[1] = {-1};
    getloadavg(load, 1);
    printf("KORVEL-EDGES on %d genes, %d transitions in %d replicates, all %ld ordered pairs scored, top 10000 kept\n",
           genes, e ? e->m : 0, e ? e->nrep : 0, static_cast<long>(genes) * (genes - 1));
    printf("  1 thread:   wall %7.2f s   peak RSS %7.1f MiB   (status %d)\n", one.wall, one.maxrss / 1024.0, one.status);
    printf("  %d threads: wall %7.2f s   peak RSS %7.1f MiB   speed-up %.2f (%ld cores online, load %.2f)\n",
           threads, many.wall, many.maxrss / 1024.0, one.wall / many.wall, sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    printf("  floor, the block products alone on one thread: %.2f s; 1-thread wall / floor %.1f\n", floor,
           one.wall / floor);
    printf("  an N x N array of doubles would take %.0f MiB\n", 8.0 * genes * static_cast<double>(genes) / 1048576.0);
    std::string cmd = "rm -rf '" + dir + "'";
    return system(cmd.c_str()) == 0 && one.status == 0 && many.status == 0 ? 0 : 1;
}
