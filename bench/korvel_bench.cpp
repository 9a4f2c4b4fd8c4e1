/* korvel-bench: the cost of one EM iteration against the arithmetic it cannot avoid, and the
 * whole programs on a large data set. All data come from korvel-sim (3 replicates, 20 time points,
 * 10% of the time points left out). Prints one table on standard output:
 *   - per genes N and modules K: t_iter, the median time of one EM iteration (Repli_estimate and
 *     Repli_update over all replicates), and t_floor, the median time of the BLAS calls that one
 *     iteration cannot avoid (per observed time point two N x K gemv and one N x K dger, per
 *     replicate one N x K by K x K dgemm, two more for the update), with the same BLAS;
 *   - t_iter(largest N) / t_iter(second largest N) for each K;
 *   - wall time and peak resident memory of KORVEL-EM and KORVEL-GNET on one data set;
 *   - the time to read its data.txt with TSdatA_read beside a plain fgets/strtod loop.
 * The programs run first, while this process is still small, because a child's peak memory
 * as the kernel reports it includes what it shared with its parent at the fork. */

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gsl/gsl_rng.h>

#include "em/ipgen.h"
#include "em/repli.h"
#include "settings/em_settings.h"
#include "numeric/gsl_myext.h"
#include "numeric/gsl_myrand.h"
#include "tsdat/tsdat.h"
#include "util/own.h"
#include "util/table.h"
#include "util/util.h"

#ifndef KORVEL_BENCH_BIN_DIR
#define KORVEL_BENCH_BIN_DIR "."
#endif
#ifndef KORVEL_BENCH_BLAS
#define KORVEL_BENCH_BLAS "gsl"
#endif

namespace {

const char *const kUsage =
    "Usage: korvel-bench [options]\n"
    "Times one EM iteration against its BLAS floor on simulated data, and the whole programs.\n"
    "  -g, --genes LIST     gene counts of the iteration table (default 1000,10000,50000)\n"
    "  -k, --modules LIST   module counts of the iteration table (default 5,10,20)\n"
    "  -n, --iters N        timed iterations per case after the warm-up, >= 1 (default 10)\n"
    "  -e, --e2e-genes N    genes of the whole-program runs, 0 to skip them (default 20000)\n"
    "  -m, --e2e-modules K  modules of the whole-program runs (default 10)\n"
    "  -l, --e2e-nloop L    nloop of the whole-program runs (default 100)\n"
    "  -b, --bin DIR        directory holding apps/ and tools/ of the build (default: this build)\n"
    "  -h, --help           print this help and exit\n";

const int BENCH_NTP = 20;              /* grid time points of every data set */
const int BENCH_NREP = 3;              /* replicates of every data set */
const char *const BENCH_UNOBS = "0.1"; /* share of time points left out */
const int BENCH_WARMUP = 2;            /* untimed iterations before the timed ones */

struct BenchArgs {
    std::vector<int> genes{1000, 10000, 50000};
    std::vector<int> modules{5, 10, 20};
    int iters = 10;
    int e2e_genes = 20000;
    int e2e_modules = 10;
    int e2e_nloop = 100;
    std::string bin = KORVEL_BENCH_BIN_DIR;
};

/* One line of the iteration table. */
struct BenchCase {
    int N, K, nsamp;
    double t_iter, t_iter_min;   /* seconds, median and least of the timed iterations */
    double t_floor, t_floor_min; /* seconds, median and least */
};

/* One whole-program run. */
struct BenchRun {
    bool done = false;
    int status = 0;
    double wall = 0.0; /* seconds */
    long maxrss = 0;   /* kB, ru_maxrss of the child */
};

[[noreturn]] void bench_fail(const char *fmt, const char *what)
{
    fflush(stdout);
    fprintf(stderr, "korvel-bench: ");
    fprintf(stderr, fmt, what);
    fprintf(stderr, "\n");
    exit(1);
}

double bench_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

double bench_median(std::vector<double> v)
{
    REQUIRE(!v.empty());
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return (n % 2 == 1) ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::vector<int> bench_parse_list(const char *opt, const char *text)
{
    std::vector<int> v;
    const char *p = text;
    while (*p != '\0') {
        char *end = nullptr;
        errno = 0;
        long x = strtol(p, &end, 10);
        if (end == p || errno != 0 || x < 1 || x > 10000000)
            bench_fail("%s takes positive integers separated by commas", opt);
        v.push_back(static_cast<int>(x));
        p = end;
        if (*p == ',')
            p++;
        else if (*p != '\0')
            bench_fail("%s takes positive integers separated by commas", opt);
    }
    if (v.empty()) bench_fail("%s needs at least one value", opt);
    return v;
}

int bench_parse_int(const char *opt, const char *text, int lo)
{
    char *end = nullptr;
    errno = 0;
    long x = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || x < lo || x > 100000000)
        bench_fail("%s takes an integer in range", opt);
    return static_cast<int>(x);
}

BenchArgs bench_parse_args(int argc, char **argv)
{
    static const struct option longopts[] = {{"genes", required_argument, nullptr, 'g'},
                                             {"modules", required_argument, nullptr, 'k'},
                                             {"iters", required_argument, nullptr, 'n'},
                                             {"e2e-genes", required_argument, nullptr, 'e'},
                                             {"e2e-modules", required_argument, nullptr, 'm'},
                                             {"e2e-nloop", required_argument, nullptr, 'l'},
                                             {"bin", required_argument, nullptr, 'b'},
                                             {"help", no_argument, nullptr, 'h'},
                                             {nullptr, 0, nullptr, 0}};
    BenchArgs a;
    int c;
    while ((c = getopt_long(argc, argv, "g:k:n:e:m:l:b:h", longopts, nullptr)) != -1) {
        switch (c) {
        case 'g': a.genes = bench_parse_list("--genes", optarg); break;
        case 'k': a.modules = bench_parse_list("--modules", optarg); break;
        case 'n': a.iters = bench_parse_int("--iters", optarg, 1); break;
        case 'e': a.e2e_genes = bench_parse_int("--e2e-genes", optarg, 0); break;
        case 'm': a.e2e_modules = bench_parse_int("--e2e-modules", optarg, 1); break;
        case 'l': a.e2e_nloop = bench_parse_int("--e2e-nloop", optarg, 1); break;
        case 'b': a.bin = optarg; break;
        case 'h': fputs(kUsage, stdout); exit(0);
        default: fputs(kUsage, stderr); exit(1);
        }
    }
    if (optind != argc) bench_fail("unexpected argument \"%s\"", argv[optind]);
    for (int K : a.modules)
        for (int N : a.genes)
            if (K > N) bench_fail("%s: every module count must be at most every gene count", "--modules");
    if (a.e2e_genes > 0 && a.e2e_modules > a.e2e_genes)
        bench_fail("%s must be at most --e2e-genes", "--e2e-modules");
    return a;
}

/* A scratch directory under TMPDIR (or /tmp), removed with its files at the end. */
class BenchDir {
public:
    BenchDir()
    {
        const char *t = getenv("TMPDIR");
        std::string tmpl = std::string((t != nullptr && *t != '\0') ? t : "/tmp") + "/korvel-bench.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()) == nullptr) bench_fail("cannot create a directory from %s", tmpl.c_str());
        path_ = buf.data();
    }
    ~BenchDir()
    {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "korvel-bench: could not remove %s\n", path_.c_str());
    }
    BenchDir(const BenchDir &) = delete;
    BenchDir &operator=(const BenchDir &) = delete;
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

/* Runs exe with args in dir, standard output and error to dir/<log>; the child's exit status,
 * wall time and peak resident memory (wait4). */
BenchRun bench_spawn(const std::string &exe, const std::vector<std::string> &args, const std::string &dir,
                     const std::string &log)
{
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const std::string &s : args)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    std::string logpath = dir + "/" + log;
    fflush(stdout);
    fflush(stderr);
    double t0 = bench_now();
    pid_t pid = fork();
    if (pid < 0) bench_fail("fork failed for %s", exe.c_str());
    if (pid == 0) {
        int fd = open(logpath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || chdir(dir.c_str()) != 0) _exit(126);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    if (wait4(pid, &status, 0, &ru) != pid) bench_fail("wait4 failed for %s", exe.c_str());
    BenchRun r;
    r.wall = bench_now() - t0;
    r.done = true;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.maxrss = ru.ru_maxrss;
    return r;
}

/* Simulates N genes and K modules into dir/data.txt with the fixed design of this benchmark. */
void bench_simulate(const BenchArgs &a, const std::string &dir, int N, int K, unsigned seed)
{
    std::string sim = a.bin + "/tools/korvel-sim";
    BenchRun r =
        bench_spawn(sim,
                    {"-g", std::to_string(N), "-k", std::to_string(K), "-t", std::to_string(BENCH_NTP), "-r",
                     std::to_string(BENCH_NREP), "-u", BENCH_UNOBS, "-s", std::to_string(seed), "-o", dir},
                    dir, "sim.log");
    if (r.status != 0) bench_fail("korvel-sim failed (see its log in %s)", dir.c_str());
}

void bench_write_text(const std::string &path, const std::string &text)
{
    FILE *fp = fopen(path.c_str(), "w");
    if (fp == nullptr || fputs(text.c_str(), fp) < 0 || fclose(fp) != 0)
        bench_fail("cannot write %s", path.c_str());
}

/* The settings of every run here: sdim K, no shared noise, nstart starts of at most nloop
 * E-steps, no ridge, the example's draws and seed base 1. cond 0 never converges, so every run
 * does all its iterations. */
std::string bench_settings(int K, int nstart, int nloop)
{
    EMset s = EMset_example();
    s.sdim = K;
    s.nstart = nstart;
    s.nloop = nloop;
    s.cond = 0.0;
    return EMset_text(&s);
}

using GmatPtr = Own<Gmat>;
using GvecPtr = Own<Gvec>;

GmatPtr bench_random_mat(gsl_rng *r, int n1, int n2)
{
    GmatPtr A(gsl_matrix_alloc(static_cast<size_t>(n1), static_cast<size_t>(n2)));
    for (size_t i = 0; i < A->size1; i++)
        for (size_t j = 0; j < A->size2; j++)
            gsl_matrix_set(A.get(), i, j, gsl_rng_uniform(r) - 0.5);
    return A;
}

GvecPtr bench_random_vec(gsl_rng *r, int n)
{
    GvecPtr v(gsl_vector_alloc(static_cast<size_t>(n)));
    for (size_t i = 0; i < v->size; i++)
        gsl_vector_set(v.get(), i, gsl_rng_uniform(r) - 0.5);
    return v;
}

/* The BLAS calls that one EM iteration cannot avoid, on data shaped as Ys: per replicate one
 * N x K by K x K dgemm and, per observed time point, two N x K gemv and one N x K dger; then the two
 * N x K by K x K dgemm of the update. */
class BenchFloor {
public:
    BenchFloor(const TSdatA *Ys, int K) : Ys_(Ys), rng_(gsl_rng_alloc(gsl_rng_mt19937))
    {
        int N = TSdatA_get_nobj(Ys);
        gsl_rng_set(rng_.get(), 5);
        H_ = bench_random_mat(rng_.get(), N, K);
        iRH_ = bench_random_mat(rng_.get(), N, K);
        Tyx_ = bench_random_mat(rng_.get(), N, K);
        W_ = bench_random_mat(rng_.get(), N, K);
        S_ = bench_random_mat(rng_.get(), K, K);
        e_ = bench_random_vec(rng_.get(), N);
        m_ = bench_random_vec(rng_.get(), K);
        v_ = bench_random_vec(rng_.get(), K);
    }

    void run()
    {
        for (int r = 0; r < TSdatA_get_ntsd(Ys_); r++) {
            const TSdat *Y = TSdatA_get(Ys_, r);
            gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, H_.get(), S_.get(), 0.0, W_.get());
            for (int k = 0; k < TSdat_get_notp(Y); k++) {
                const Gvec *y = TSdat_get_dat_midx(Y, k);
                gsl_blas_dgemv(CblasNoTrans, 1.0, H_.get(), m_.get(), 0.0, e_.get());
                gsl_blas_dgemv(CblasTrans, 1.0, iRH_.get(), e_.get(), 0.0, v_.get());
                gsl_blas_dger(1.0, y, v_.get(), Tyx_.get());
            }
        }
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, Tyx_.get(), S_.get(), 0.0, W_.get());
        gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, H_.get(), S_.get(), 0.0, W_.get());
    }

private:
    const TSdatA *Ys_;
    Own<gsl_rng> rng_;
    GmatPtr H_, iRH_, Tyx_, W_, S_;
    GvecPtr e_, m_, v_;
};

/* One EM iteration (E-step and M-step over all replicates) on the data of dir, from the first
 * start that KORVEL-EM would draw, and its floor: medians over iters, the two timed in turn so
 * that a change of the machine's load touches both alike. */
BenchCase bench_iteration(const std::string &dir, int K, int iters)
{
    std::string set = dir + "/KORVEL-EM.set";
    bench_write_text(set, bench_settings(K, 1, 1000000));
    std::string data = dir + "/data.txt";
    Own<TSdatA> Ys(TSdatA_read(data.c_str()));
    Own<Table> t(Table_read(set.c_str()));
    Own<MyrngT> mr(MyrngT_new_win(t.get()));
    Own<IPgen> ipg(IPgen_new_win(t.get(), MyrngT_make_generator(1, mr.get())));
    MdlPrms *mp = IPgen_gen(ipg.get(), TSdatA_get(Ys.get(), 0));
    Own<Repli> run(Repli_new_win(Ys.get(), mp, t.get()));
    BenchFloor floor(Ys.get(), K);
    std::vector<double> ti, tf;
    for (int it = 0; it < iters + BENCH_WARMUP; it++) {
        double t0 = bench_now();
        Repli_estimate(run.get());
        Repli_update(run.get());
        double t1 = bench_now();
        floor.run();
        double t2 = bench_now();
        if (it >= BENCH_WARMUP) {
            ti.push_back(t1 - t0);
            tf.push_back(t2 - t1);
        }
    }
    BenchCase c;
    c.N = TSdatA_get_nobj(Ys.get());
    c.K = K;
    c.nsamp = TSdatA_get_nsamp(Ys.get());
    c.t_iter = bench_median(ti);
    c.t_floor = bench_median(tf);
    c.t_iter_min = *std::min_element(ti.begin(), ti.end());
    c.t_floor_min = *std::min_element(tf.begin(), tf.end());
    if (!std::isfinite(Repli_get_pllh(run.get())))
        fprintf(stderr, "korvel-bench: note: N=%d K=%d: the log-likelihood is not finite\n", c.N, K);
    return c;
}

/* The plain reading loop: fgets each line, strtod every cell after the first of the lines after
 * the two header lines; returns the sum of the values so that nothing is optimised away. */
double bench_plain_read(const char *path, long *ncells)
{
    FILE *fp = fopen(path, "r");
    if (fp == nullptr) bench_fail("cannot open %s", path);
    std::vector<char> line(1 << 16);
    double s = 0.0;
    long n = 0, nline = 0;
    while (fgets(line.data(), static_cast<int>(line.size()), fp) != nullptr) {
        size_t len = strlen(line.data());
        if (len + 1 == line.size() && line[len - 1] != '\n') {
            line.resize(2 * line.size());
            fseek(fp, -static_cast<long>(len), SEEK_CUR);
            continue;
        }
        if (nline++ < 2) continue;
        char *p = strchr(line.data(), '\t');
        while (p != nullptr) {
            char *end;
            s += strtod(p + 1, &end);
            n++;
            p = strchr(end, '\t');
        }
    }
    fclose(fp);
    *ncells = n;
    return s;
}

struct BenchRead {
    double t_read, t_plain; /* seconds, medians */
    double mbytes;          /* file size, MB */
};

BenchRead bench_read(const std::string &data)
{
    const int reps = 5;
    std::vector<double> tr, tp;
    double sink = 0.0;
    for (int k = 0; k < reps + 1; k++) {
        double t0 = bench_now();
        TSdatA *Ys = TSdatA_read(data.c_str());
        double t1 = bench_now();
        sink += gsl_vector_get(TSdat_get_dat_midx(TSdatA_get(Ys, 0), 0), 0);
        TSdatA_free(Ys);
        long n = 0;
        double t2 = bench_now();
        sink += bench_plain_read(data.c_str(), &n);
        double t3 = bench_now();
        if (k == 0) continue; /* the first pass warms the file cache */
        tr.push_back(t1 - t0);
        tp.push_back(t3 - t2);
    }
    if (!std::isfinite(sink)) fprintf(stderr, "korvel-bench: note: the values sum to %g\n", sink);
    struct stat st;
    BenchRead r;
    r.t_read = bench_median(tr);
    r.t_plain = bench_median(tp);
    r.mbytes = (stat(data.c_str(), &st) == 0) ? static_cast<double>(st.st_size) / 1e6 : 0.0;
    return r;
}

/* The BLAS library that cblas_dgemm is bound to in this process, and OpenBLAS's thread count
 * when it is that library. */
std::string bench_blas_name(void)
{
    std::string name = KORVEL_BENCH_BLAS;
    /* Looked up by name in the global scope, as GSL's own calls are bound; a direct reference here
     * would bind this program to whichever library the linker saw first. */
    void *dgemm = dlsym(RTLD_DEFAULT, "cblas_dgemm");
    Dl_info info;
    if (dgemm != nullptr && dladdr(dgemm, &info) != 0 && info.dli_fname != nullptr) {
        const char *b = strrchr(info.dli_fname, '/');
        name += std::string(" (cblas_dgemm from ") + (b != nullptr ? b + 1 : info.dli_fname) + ")";
    }
    typedef int (*nthreads_fn)(void);
    void *sym = dlsym(RTLD_DEFAULT, "openblas_get_num_threads");
    if (sym != nullptr) {
        nthreads_fn f = reinterpret_cast<nthreads_fn>(sym);
        name += ", " + std::to_string(f()) + " OpenBLAS threads";
    }
    return name;
}

const char *bench_mark(bool ok)
{
    return ok ? "met" : "MISSED";
}

} // namespace

int main(int argc, char **argv)
{
    BenchArgs a = bench_parse_args(argc, argv);
    mygsl_error_handler_install();
    BenchDir tmp;

    /* Whole programs first, while this process is small. */
    BenchRun em, gnet;
    BenchRead rd{0.0, 0.0, 0.0};
    double data_doubles_mib = 0.0;
    if (a.e2e_genes > 0) {
        std::string dir = tmp.path() + "/e2e";
        if (mkdir(dir.c_str(), 0755) != 0) bench_fail("cannot create %s", dir.c_str());
        fprintf(stderr, "korvel-bench: whole programs on %d genes, %d modules\n", a.e2e_genes, a.e2e_modules);
        bench_simulate(a, dir, a.e2e_genes, a.e2e_modules, 7);
        bench_write_text(dir + "/KORVEL-EM.set", bench_settings(a.e2e_modules, 2, a.e2e_nloop));
        bench_write_text(dir + "/KORVEL-GNET.set", "5\n");
        em = bench_spawn(a.bin + "/apps/KORVEL-EM", {}, dir, "em.log");
        if (em.status != 0) bench_fail("KORVEL-EM failed (see em.log in %s)", dir.c_str());
        gnet = bench_spawn(a.bin + "/apps/KORVEL-GNET", {}, dir, "gnet.log");
        if (gnet.status != 0) bench_fail("KORVEL-GNET failed (see gnet.log in %s)", dir.c_str());
        rd = bench_read(dir + "/data.txt");
        Own<TSdatA> Ys(TSdatA_read((dir + "/data.txt").c_str()));
        data_doubles_mib = static_cast<double>(TSdatA_get_nobj(Ys.get())) * TSdatA_get_nsamp(Ys.get()) * 8.0 /
                           (1024.0 * 1024.0);
    }

    std::vector<BenchCase> cases;
    unsigned seed = 11;
    for (int K : a.modules) {
        for (int N : a.genes) {
            std::string dir = tmp.path() + "/g" + std::to_string(N) + "k" + std::to_string(K);
            if (mkdir(dir.c_str(), 0755) != 0) bench_fail("cannot create %s", dir.c_str());
            fprintf(stderr, "korvel-bench: iteration, N=%d K=%d\n", N, K);
            bench_simulate(a, dir, N, K, seed++);
            cases.push_back(bench_iteration(dir, K, a.iters));
        }
    }

    long ncpu = sysconf(_SC_NPROCESSORS_ONLN);
    printf("KORVEL benchmark: %ld cores online, BLAS %s\n", ncpu, bench_blas_name().c_str());
    printf("EM iteration on korvel-sim data: %d replicates, %d time points, %s unobserved; "
           "median of %d iterations after %d warm-up\n",
           BENCH_NREP, BENCH_NTP, BENCH_UNOBS, a.iters, BENCH_WARMUP);
    printf("(medians; the least of the timed iterations in brackets)\n");
    printf("%8s %4s %6s %22s %22s %11s\n", "N", "K", "nsamp", "t_iter ms", "t_floor ms", "iter/floor");
    for (const BenchCase &c : cases)
        printf("%8d %4d %6d %11.3f (%8.3f) %11.3f (%8.3f) %11.2f\n", c.N, c.K, c.nsamp, 1e3 * c.t_iter,
               1e3 * c.t_iter_min, 1e3 * c.t_floor, 1e3 * c.t_floor_min, c.t_iter / c.t_floor);
    std::vector<int> g = a.genes;
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    if (g.size() >= 2) {
        int hi = g[g.size() - 1], lo = g[g.size() - 2];
        printf("Scaling t_iter(N=%d) / t_iter(N=%d), gene ratio %.1f:", hi, lo, static_cast<double>(hi) / lo);
        for (int K : a.modules) {
            double th = 0.0, tl = 0.0;
            for (const BenchCase &c : cases) {
                if (c.K == K && c.N == hi) th = c.t_iter;
                if (c.K == K && c.N == lo) tl = c.t_iter;
            }
            printf("  K=%d: %.2f", K, th / tl);
            if (hi == 50000 && lo == 10000) printf(" (%s)", bench_mark(th >= 4.0 * tl && th <= 6.0 * tl));
        }
        printf("\n");
    }
    if (a.e2e_genes > 0) {
        double lim = 3.0 * data_doubles_mib + 64.0;
        printf("Whole programs on %d genes, %d modules (nstart 2, nloop %d); data %.2f MiB as doubles\n",
               a.e2e_genes, a.e2e_modules, a.e2e_nloop, data_doubles_mib);
        printf("  %-12s wall %8.2f s   peak RSS %8.1f MiB (limit 3 x data + 64 MiB = %.1f MiB: %s)\n",
               "KORVEL-EM", em.wall, em.maxrss / 1024.0, lim, bench_mark(em.maxrss / 1024.0 <= lim));
        printf("  %-12s wall %8.2f s   peak RSS %8.1f MiB\n", "KORVEL-GNET", gnet.wall, gnet.maxrss / 1024.0);
        printf("Reading data.txt (%.1f MB): TSdatA_read %.1f ms, fgets/strtod loop %.1f ms, ratio %.2f "
               "(limit 3: %s)\n",
               rd.mbytes, 1e3 * rd.t_read, 1e3 * rd.t_plain, rd.t_read / rd.t_plain,
               bench_mark(rd.t_read <= 3.0 * rd.t_plain));
    }
    for (const BenchCase &c : cases)
        if (c.N == 10000 && c.K == 10)
            printf("Target t_iter/t_floor <= 2.0 at N=10000, K=10: %.2f (%s)\n", c.t_iter / c.t_floor,
                   bench_mark(c.t_iter <= 2.0 * c.t_floor));
    return 0;
}
