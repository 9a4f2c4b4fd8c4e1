/* korvel-sim: writes a data.txt of replicated time courses simulated from a random state-space
 * model of given size, and the true model beside it, for examples, tests and benchmarks.
 *   y(t) = H x(t) + w(t), w ~ N(0, diag(R));  x(t) = F x(t-1) + v(t), v ~ N(0, I);
 *   x(0) ~ N(mu0 1, sd0^2 I).
 * H has N(0, 1) entries; F = U diag(d) U' with d in (0.3, 0.95) and U a random orthogonal
 * matrix, so F is stable with real eigenvalues d; R_i is uniform in (0.05, 0.5). Every number
 * comes from one MT19937 generator seeded with the given seed, so the output is reproducible. */

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <getopt.h>
#include <sys/stat.h>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include "numeric/blas_threads.h"
#include "numeric/gsl_myext.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

namespace {

const char *const kUsage =
    "Usage: korvel-sim [options]\n"
    "Writes data.txt and the true model (true_observation_matrix.dat, true_system_matrix.dat,\n"
    "true_variance_obserbation.dat, true_initial_state.dat) into the output directory.\n"
    "  -g, --genes N        number of genes (objects), at least 1 (default 60)\n"
    "  -k, --modules K      number of modules, the state dimension, at least 1 (default 3)\n"
    "  -t, --times T        time points of the grid 1..T, at least 2 (default 8)\n"
    "  -r, --replicates J   number of replicates, at least 1 (default 2)\n"
    "  -u, --unobserved P   share of the time points left out of each replicate, 0 <= P < 1\n"
    "                       (default 0); every replicate keeps at least 2 time points and\n"
    "                       replicate 1 keeps time points 1 and T\n"
    "  -m, --missing P      share of the value cells written as NA, 0 <= P < 1 (default 0);\n"
    "                       the first two columns of replicate 1 keep every value\n"
    "  -s, --seed S         seed of the generator, 0..4294967295 (default 1)\n"
    "  -o, --out DIR        output directory, created if missing (default .)\n"
    "      --mu0 M          every element of the initial state mean (default 0)\n"
    "      --sd0 S          initial state standard deviation, at least 0 (default 1)\n"
    "  -h, --help           print this help and exit\n";

using GmatPtr = Own<Gmat>;
using GvecPtr = Own<Gvec>;
using RngPtr = Own<gsl_rng>;

/* The command line of one run. */
struct SimArgs {
    int genes = 60;
    int modules = 3;
    int times = 8;
    int replicates = 2;
    double unobserved = 0.0;
    double missing = 0.0;
    unsigned long seed = 1;
    std::string out = ".";
    double mu0 = 0.0;
    double sd0 = 1.0;
};

[[noreturn]] void sim_usage_error(const char *opt, const char *what, const char *text)
{
    util_user_failure("korvel-sim: %s must be %s (found \"%s\"). Try 'korvel-sim --help'.", opt, what,
                      text);
}

/* A whole-text integer in lo..hi; anything else stops with the option named. */
long sim_parse_long(const char *opt, const char *text, long lo, long hi, const char *what)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < lo || v > hi)
        sim_usage_error(opt, what, text);
    return v;
}

/* A whole-text finite real number; the range test is the caller's. */
double sim_parse_double(const char *opt, const char *text, const char *what)
{
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v))
        sim_usage_error(opt, what, text);
    return v;
}

SimArgs sim_parse_args(int argc, char **argv)
{
    enum { OPT_MU0 = 1000, OPT_SD0 };
    static const struct option longopts[] = {
        {"genes", required_argument, nullptr, 'g'},      {"modules", required_argument, nullptr, 'k'},
        {"times", required_argument, nullptr, 't'},      {"replicates", required_argument, nullptr, 'r'},
        {"unobserved", required_argument, nullptr, 'u'}, {"seed", required_argument, nullptr, 's'},
        {"missing", required_argument, nullptr, 'm'},
        {"out", required_argument, nullptr, 'o'},        {"mu0", required_argument, nullptr, OPT_MU0},
        {"sd0", required_argument, nullptr, OPT_SD0},    {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0}};
    SimArgs a;
    int c;
    while ((c = getopt_long(argc, argv, "g:k:t:r:u:m:s:o:h", longopts, nullptr)) != -1) {
        switch (c) {
        case 'g':
            a.genes = static_cast<int>(sim_parse_long("--genes", optarg, 1, INT_MAX, "an integer of at least 1"));
            break;
        case 'k':
            a.modules = static_cast<int>(sim_parse_long("--modules", optarg, 1, INT_MAX, "an integer of at least 1"));
            break;
        case 't':
            a.times = static_cast<int>(sim_parse_long("--times", optarg, 2, INT_MAX, "an integer of at least 2"));
            break;
        case 'r':
            a.replicates =
                static_cast<int>(sim_parse_long("--replicates", optarg, 1, INT_MAX, "an integer of at least 1"));
            break;
        case 'u':
            a.unobserved = sim_parse_double("--unobserved", optarg, "a number from 0 up to (not including) 1");
            if (!(a.unobserved >= 0.0 && a.unobserved < 1.0))
                sim_usage_error("--unobserved", "a number from 0 up to (not including) 1", optarg);
            break;
        case 'm':
            a.missing = sim_parse_double("--missing", optarg, "a number from 0 up to (not including) 1");
            if (!(a.missing >= 0.0 && a.missing < 1.0))
                sim_usage_error("--missing", "a number from 0 up to (not including) 1", optarg);
            break;
        case 's':
            a.seed = static_cast<unsigned long>(
                sim_parse_long("--seed", optarg, 0, 4294967295L, "an integer from 0 to 4294967295"));
            break;
        case 'o':
            if (optarg[0] == '\0') sim_usage_error("--out", "a directory name", optarg);
            a.out = optarg;
            break;
        case OPT_MU0:
            a.mu0 = sim_parse_double("--mu0", optarg, "a finite number");
            break;
        case OPT_SD0:
            a.sd0 = sim_parse_double("--sd0", optarg, "a number of at least 0");
            if (a.sd0 < 0.0) sim_usage_error("--sd0", "a number of at least 0", optarg);
            break;
        case 'h':
            fputs(kUsage, stdout);
            exit(0);
        default: /* getopt_long has named the fault */
            util_user_failure("Try 'korvel-sim --help'.");
        }
    }
    if (optind < argc)
        util_user_failure("korvel-sim: unexpected argument \"%s\". Try 'korvel-sim --help'.", argv[optind]);
    long cols = static_cast<long>(a.times) * a.replicates;
    if (cols > INT_MAX / 2 || static_cast<double>(cols) * a.genes > 1e9)
        util_user_failure("korvel-sim: %d genes x %d time points x %d replicates is too large to simulate.",
                          a.genes, a.times, a.replicates);
    return a;
}

/* The output directory, created when missing. */
void sim_make_dir(const std::string &dir)
{
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) util_user_failure("korvel-sim: \"%s\" is not a directory.", dir.c_str());
        return;
    }
    if (mkdir(dir.c_str(), 0777) != 0)
        util_user_failure("korvel-sim: cannot create directory \"%s\": %s.", dir.c_str(), strerror(errno));
}

/* F = U diag(d) U', d_k uniform in (0.3, 0.95), U the orthogonal factor of a K x K matrix of
 * standard normals (signs fixed by R's diagonal). Draws: K uniforms, then K x K normals row by row. */
GmatPtr sim_draw_sys_mat(gsl_rng *r, int K)
{
    size_t k = static_cast<size_t>(K);
    GvecPtr d(gsl_vector_alloc(k));
    for (size_t i = 0; i < k; i++) gsl_vector_set(d.get(), i, gsl_ran_flat(r, 0.3, 0.95));
    GmatPtr A(gsl_matrix_alloc(k, k)), U(gsl_matrix_alloc(k, k)), Rm(gsl_matrix_alloc(k, k));
    for (size_t i = 0; i < k; i++)
        for (size_t j = 0; j < k; j++) gsl_matrix_set(A.get(), i, j, gsl_ran_gaussian(r, 1.0));
    GvecPtr tau(gsl_vector_alloc(k));
    gsl_linalg_QR_decomp(A.get(), tau.get());
    gsl_linalg_QR_unpack(A.get(), tau.get(), U.get(), Rm.get());
    for (size_t j = 0; j < k; j++) {
        if (gsl_matrix_get(Rm.get(), j, j) < 0.0) {
            gsl_vector_view col = gsl_matrix_column(U.get(), j);
            gsl_vector_scale(&col.vector, -1.0);
        }
    }
    GmatPtr UD(gsl_matrix_alloc(k, k)), F(gsl_matrix_alloc(k, k));
    gsl_matrix_memcpy(UD.get(), U.get());
    mygsl_A_prod_diagB(UD.get(), d.get());
    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, UD.get(), U.get(), 0.0, F.get());
    return F;
}

/* The time points (1..T) that a replicate keeps, in increasing order: round(P T) of them, at most
 * T - 2, are left out at random; the first replicate never leaves out 1 or T. */
std::vector<int> sim_draw_observed(gsl_rng *r, int T, double P, int first)
{
    long m = lround(P * T);
    if (m > T - 2) m = T - 2;
    std::vector<int> pool;
    for (int t = first ? 2 : 1; t <= (first ? T - 1 : T); t++) pool.push_back(t);
    std::vector<char> out(static_cast<size_t>(T) + 1, 0);
    if (m > 0) {
        std::vector<int> drop(static_cast<size_t>(m));
        gsl_ran_choose(r, drop.data(), static_cast<size_t>(m), pool.data(), pool.size(), sizeof(int));
        for (int t : drop) out[static_cast<size_t>(t)] = 1;
    }
    std::vector<int> kept;
    for (int t = 1; t <= T; t++)
        if (!out[static_cast<size_t>(t)]) kept.push_back(t);
    return kept;
}

std::string sim_path(const SimArgs &a, const char *name) { return a.out + "/" + name; }

/* Writes v with six digits after the decimal point (v rounded to a multiple of 1e-6, as "%.6f"
 * up to the rounding of exact ties) at p and returns the end; at most 21 bytes, |v| < 1e12. */
char *sim_put_fixed6(char *p, double v)
{
    if (!(fabs(v) < 1e12)) util_user_failure("korvel-sim: a simulated value (%g) is too large to write.", v);
    long long q = llround(v * 1e6);
    if (q < 0) {
        *p++ = '-';
        q = -q;
    }
    long long ip = q / 1000000, fp = q % 1000000;
    char tmp[24];
    int len = 0;
    do {
        tmp[len++] = static_cast<char>('0' + ip % 10);
        ip /= 10;
    } while (ip > 0);
    while (len > 0) *p++ = tmp[--len];
    *p++ = '.';
    for (long long d = 100000; d > 0; d /= 10) *p++ = static_cast<char>('0' + (fp / d) % 10);
    return p;
}

}  // namespace

int main(int argc, char **argv)
{
    SimArgs a = sim_parse_args(argc, argv);
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    sim_make_dir(a.out);
    const int N = a.genes, K = a.modules, T = a.times, J = a.replicates;
    const size_t n = static_cast<size_t>(N), k = static_cast<size_t>(K);
    RngPtr r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), a.seed);

    /* The true model, in this order of draws: H row by row, F, R. */
    GmatPtr H(gsl_matrix_alloc(n, k));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < k; j++) gsl_matrix_set(H.get(), i, j, gsl_ran_gaussian(r.get(), 1.0));
    GmatPtr F = sim_draw_sys_mat(r.get(), K);
    GvecPtr R(gsl_vector_alloc(n)), mu0(gsl_vector_alloc(k));
    for (size_t i = 0; i < n; i++) gsl_vector_set(R.get(), i, gsl_ran_flat(r.get(), 0.05, 0.5));
    gsl_vector_set_all(mu0.get(), a.mu0);

    /* Every time point of every replicate: x(0), then per time point the K system and the N
     * observation noises. Column j*T + t-1 of Y holds replicate j at time t. */
    GmatPtr Y(gsl_matrix_alloc(n, static_cast<size_t>(T) * static_cast<size_t>(J)));
    GvecPtr x(gsl_vector_alloc(k)), xn(gsl_vector_alloc(k)), sdR(gsl_vector_alloc(n));
    for (size_t i = 0; i < n; i++) gsl_vector_set(sdR.get(), i, sqrt(gsl_vector_get(R.get(), i)));
    for (int j = 0; j < J; j++) {
        for (size_t s = 0; s < k; s++) gsl_vector_set(x.get(), s, a.mu0 + gsl_ran_gaussian(r.get(), a.sd0));
        for (int t = 1; t <= T; t++) {
            gsl_blas_dgemv(CblasNoTrans, 1.0, F.get(), x.get(), 0.0, xn.get());
            for (size_t s = 0; s < k; s++) gsl_vector_set(x.get(), s, gsl_vector_get(xn.get(), s) + gsl_ran_gaussian(r.get(), 1.0));
            gsl_vector_view y = gsl_matrix_column(Y.get(), static_cast<size_t>(j) * static_cast<size_t>(T) + static_cast<size_t>(t - 1));
            gsl_blas_dgemv(CblasNoTrans, 1.0, H.get(), x.get(), 0.0, &y.vector);
            for (size_t i = 0; i < n; i++)
                gsl_vector_set(&y.vector, i,
                               gsl_vector_get(&y.vector, i) + gsl_ran_gaussian(r.get(), gsl_vector_get(sdR.get(), i)));
        }
    }

    /* The observed columns, drawn last so that the values do not depend on the share left out. */
    std::vector<std::vector<int>> kept;
    for (int j = 0; j < J; j++) kept.push_back(sim_draw_observed(r.get(), T, a.unobserved, j == 0));
    /* The missing cells, drawn after everything else (and only when asked for), gene by gene. */
    std::vector<char> miss;
    int ncells = 0;
    for (int j = 0; j < J; j++) ncells += static_cast<int>(kept[static_cast<size_t>(j)].size());
    if (a.missing > 0.0) {
        miss.assign(n * static_cast<size_t>(ncells), 0);
        for (size_t i = 0; i < n; i++)
            for (int c = 2; c < ncells; c++)
                miss[i * static_cast<size_t>(ncells) + static_cast<size_t>(c)] = gsl_rng_uniform(r.get()) < a.missing;
    }

    std::string fn = sim_path(a, "data.txt");
    OutFile *of = OutFile_open(fn.c_str());
    FILE *fp = OutFile_fp(of);
    std::vector<char> buf(1 << 20);
    setvbuf(fp, buf.data(), _IOFBF, buf.size());
    int ncol = 0;
    fputs("replicate", fp);
    for (int j = 0; j < J; j++)
        for (size_t c = 0; c < kept[static_cast<size_t>(j)].size(); c++, ncol++) fprintf(fp, "\trep%d", j + 1);
    fputs("\ntime", fp);
    for (int j = 0; j < J; j++)
        for (int t : kept[static_cast<size_t>(j)]) fprintf(fp, "\t%d", t);
    fputc('\n', fp);
    std::vector<char> line(64 * (static_cast<size_t>(ncol) + 1));
    for (size_t i = 0; i < n; i++) {
        char *p = line.data() + snprintf(line.data(), 64, "gene%zu", i + 1);
        const double *row = gsl_matrix_const_ptr(Y.get(), i, 0);
        int c = 0;
        for (int j = 0; j < J; j++) {
            for (int t : kept[static_cast<size_t>(j)]) {
                *p++ = '\t';
                if (!miss.empty() && miss[i * static_cast<size_t>(ncells) + static_cast<size_t>(c)]) {
                    memcpy(p, "NA", 2);
                    p += 2;
                } else {
                    p = sim_put_fixed6(p, row[j * T + t - 1]);
                }
                c++;
            }
        }
        *p++ = '\n';
        fwrite(line.data(), 1, static_cast<size_t>(p - line.data()), fp);
    }
    OutFile_commit(of); /* closes the stream before buf goes */

    mygsl_matrix_write(sim_path(a, "true_observation_matrix.dat").c_str(), H.get());
    mygsl_matrix_write(sim_path(a, "true_system_matrix.dat").c_str(), F.get());
    mygsl_vector_write(sim_path(a, "true_variance_obserbation.dat").c_str(), R.get());
    mygsl_vector_write(sim_path(a, "true_initial_state.dat").c_str(), mu0.get());
    printf("korvel-sim: wrote %s (%d genes, %d columns in %d replicates, grid 1..%d, %d modules)\n", fn.c_str(), N,
           ncol, J, T, K);
    return 0;
}
