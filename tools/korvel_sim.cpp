/* korvel-sim: writes a data.txt of replicated time courses simulated from a random state-space
 * model of given size, and the true model beside it, for examples, tests and benchmarks.
 *   y(t) = H x(t) + w(t), w ~ N(0, diag(R));  x(t) = F x(t-1) + v(t), v ~ N(0, I);
 *   x(0) ~ N(mu0 1, sd0^2 I).
 * H has N(0, 1) entries; F = U diag(d) U' with d in (0.3, 0.95) and U a random orthogonal
 * matrix, so F is stable with real eigenvalues d; R_i is uniform in (0.05, 0.5). Every number
 * comes from one MT19937 generator seeded with the given seed, so the output is reproducible.
 * With --network it simulates a sparse random gene network instead: perturbation time series of
 * linear or Hill-type dynamics on the genes themselves, written as data.txt with the true edges
 * in true_edges.tsv (described at sim_net_draw, sim_net_step and sim_net_series). */

#include <algorithm>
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

#include "numeric/gsl_myext.h"
#include "runtime/runtime.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/cli.h"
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
    "      --network        simulate a sparse gene network instead (below)\n"
    "      --density D      with --network, the edge probability, 0 <= D <= 1 (default 0.02)\n"
    "      --dynamics D     with --network, linear or hill (default hill)\n"
    "      --noise S        with --network, the standard deviation of the measurement noise\n"
    "                       relative to each gene's, at least 0 (default 0.05)\n"
    "  -h, --help           print this help and exit\n"
    "\n"
    "With --network, korvel-sim draws a random directed network on the genes G1..GN: each\n"
    "ordered pair (regulator, target) of two genes is an edge with probability D, of weight w\n"
    "uniform in 0.5..1.5 in size, an activation (w > 0) with probability 0.6, else a repression.\n"
    "It simulates one perturbation time series per replicate (series1, series2, ...), writes\n"
    "them to data.txt and the network to true_edges.tsv: a header 'source target weight', then\n"
    "one line per edge, sorted by source, then target. Every series starts at the unperturbed\n"
    "steady state; a random third of the genes have their basal rate shifted by 0.5..1.5 (up or\n"
    "down, cut at 0 for hill) for the first T/2 intervals (rounded down), then the system relaxes.\n"
    "  linear: x(t) = x(t-1) + 0.5 (s W x(t-1) - x(t-1) + p) + N(0, 0.1^2) per gene and step,\n"
    "          p uniform in 0.5..1.5; s <= 1 keeps every eigenvalue of s W within 0.8 of 0\n"
    "  hill:   dx/dt = b + sum over activators w x_c^2/(0.25 + x_c^2) + sum over repressors\n"
    "          |w| 0.25/(0.25 + x_c^2) - x, b uniform in 0.1..0.5, in Euler steps of 0.05 per\n"
    "          unit interval, each step times exp(N(0, 0.1^2 0.05)), so x stays positive\n"
    "The weights written are the drawn w (linear uses s w). Each measured value adds noise of S\n"
    "times the gene's standard deviation over all its values (hill: a value below 0 becomes 0).\n"
    "Defaults there: -g 100, -t 21, -r 10; -u and -m apply as above; -k, --mu0 and --sd0 are\n"
    "refused.\n";

/* The dynamics of --network. */
enum SimDyn { SIM_DYN_LINEAR, SIM_DYN_HILL };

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
    bool network = false;      /* --network: the gene network instead of the state-space model */
    double density = 0.02;     /* --network: probability of each edge */
    SimDyn dynamics = SIM_DYN_HILL;
    double noise = 0.05;       /* --network: measurement noise sd over the gene's sd */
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
    enum { OPT_MU0 = 1000, OPT_SD0, OPT_NETWORK, OPT_DENSITY, OPT_DYNAMICS, OPT_NOISE };
    static const struct option longopts[] = {
        {"genes", required_argument, nullptr, 'g'},      {"modules", required_argument, nullptr, 'k'},
        {"times", required_argument, nullptr, 't'},      {"replicates", required_argument, nullptr, 'r'},
        {"unobserved", required_argument, nullptr, 'u'}, {"seed", required_argument, nullptr, 's'},
        {"missing", required_argument, nullptr, 'm'},
        {"out", required_argument, nullptr, 'o'},        {"mu0", required_argument, nullptr, OPT_MU0},
        {"sd0", required_argument, nullptr, OPT_SD0},    {"help", no_argument, nullptr, 'h'},
        {"network", no_argument, nullptr, OPT_NETWORK},  {"density", required_argument, nullptr, OPT_DENSITY},
        {"dynamics", required_argument, nullptr, OPT_DYNAMICS},
        {"noise", required_argument, nullptr, OPT_NOISE},
        {nullptr, 0, nullptr, 0}};
    SimArgs a;
    /* Options that belong to one mode (the first given of each kind), and the sizes given. */
    const char *model_opt = nullptr, *network_opt = nullptr;
    bool genes_set = false, times_set = false, replicates_set = false;
    int c;
    while ((c = getopt_long(argc, argv, "g:k:t:r:u:m:s:o:h", longopts, nullptr)) != -1) {
        switch (c) {
        case 'g':
            a.genes = static_cast<int>(sim_parse_long("--genes", optarg, 1, INT_MAX, "an integer of at least 1"));
            genes_set = true;
            break;
        case 'k':
            a.modules = static_cast<int>(sim_parse_long("--modules", optarg, 1, INT_MAX, "an integer of at least 1"));
            if (!model_opt) model_opt = "--modules";
            break;
        case 't':
            a.times = static_cast<int>(sim_parse_long("--times", optarg, 2, INT_MAX, "an integer of at least 2"));
            times_set = true;
            break;
        case 'r':
            a.replicates =
                static_cast<int>(sim_parse_long("--replicates", optarg, 1, INT_MAX, "an integer of at least 1"));
            replicates_set = true;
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
            if (!model_opt) model_opt = "--mu0";
            break;
        case OPT_SD0:
            a.sd0 = sim_parse_double("--sd0", optarg, "a number of at least 0");
            if (a.sd0 < 0.0) sim_usage_error("--sd0", "a number of at least 0", optarg);
            if (!model_opt) model_opt = "--sd0";
            break;
        case OPT_NETWORK:
            a.network = true;
            break;
        case OPT_DENSITY:
            a.density = sim_parse_double("--density", optarg, "a number from 0 to 1");
            if (!(a.density >= 0.0 && a.density <= 1.0)) sim_usage_error("--density", "a number from 0 to 1", optarg);
            if (!network_opt) network_opt = "--density";
            break;
        case OPT_DYNAMICS:
            if (strcmp(optarg, "linear") == 0)
                a.dynamics = SIM_DYN_LINEAR;
            else if (strcmp(optarg, "hill") == 0)
                a.dynamics = SIM_DYN_HILL;
            else
                sim_usage_error("--dynamics", "linear or hill", optarg);
            if (!network_opt) network_opt = "--dynamics";
            break;
        case OPT_NOISE:
            a.noise = sim_parse_double("--noise", optarg, "a number of at least 0");
            if (a.noise < 0.0) sim_usage_error("--noise", "a number of at least 0", optarg);
            if (!network_opt) network_opt = "--noise";
            break;
        case 'h':
            fputs(kUsage, stdout);
            exit(0);
        default: /* getopt_long has named the fault */
            Cli_usage_error(kUsage, "Try 'korvel-sim --help'.");
        }
    }
    if (optind < argc)
        util_user_failure("korvel-sim: unexpected argument \"%s\". Try 'korvel-sim --help'.", argv[optind]);
    if (a.network && model_opt)
        util_user_failure("korvel-sim: %s is not used with --network. Try 'korvel-sim --help'.", model_opt);
    if (!a.network && network_opt)
        util_user_failure("korvel-sim: %s is used only with --network. Try 'korvel-sim --help'.", network_opt);
    if (a.network) {
        if (!genes_set) a.genes = 100;
        if (!times_set) a.times = 21;
        if (!replicates_set) a.replicates = 10;
        if (static_cast<double>(a.genes) * (a.genes - 1) > 1e9)
            util_user_failure("korvel-sim: a network of %d genes is too large to simulate.", a.genes);
    }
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

/* Draws the time points each replicate keeps and the missing cells (in this order, after every
 * value), then writes data.txt from Y (genes x T J, column j T + t-1 holding replicate j at time
 * t): replicates labelled rep_label1, rep_label2, ..., genes gene_label1, gene_label2, ....
 * Returns the number of columns written. */
int sim_write_data(const SimArgs &a, gsl_rng *r, const Gmat *Y, const char *rep_label, const char *gene_label)
{
    const int T = a.times, J = a.replicates;
    const size_t n = Y->size1;
    /* The observed columns, drawn last so that the values do not depend on the share left out. */
    std::vector<std::vector<int>> kept;
    for (int j = 0; j < J; j++) kept.push_back(sim_draw_observed(r, T, a.unobserved, j == 0));
    /* The missing cells, drawn after everything else (and only when asked for), gene by gene. */
    std::vector<char> miss;
    int ncells = 0;
    for (int j = 0; j < J; j++) ncells += static_cast<int>(kept[static_cast<size_t>(j)].size());
    if (a.missing > 0.0) {
        miss.assign(n * static_cast<size_t>(ncells), 0);
        for (size_t i = 0; i < n; i++)
            for (int c = 2; c < ncells; c++)
                miss[i * static_cast<size_t>(ncells) + static_cast<size_t>(c)] = gsl_rng_uniform(r) < a.missing;
    }

    std::string fn = sim_path(a, "data.txt");
    OutFile *of = OutFile_open(fn.c_str());
    FILE *fp = OutFile_fp(of);
    std::vector<char> buf(1 << 20);
    setvbuf(fp, buf.data(), _IOFBF, buf.size());
    int ncol = 0;
    fputs("replicate", fp);
    for (int j = 0; j < J; j++)
        for (size_t c = 0; c < kept[static_cast<size_t>(j)].size(); c++, ncol++) fprintf(fp, "\t%s%d", rep_label, j + 1);
    fputs("\ntime", fp);
    for (int j = 0; j < J; j++)
        for (int t : kept[static_cast<size_t>(j)]) fprintf(fp, "\t%d", t);
    fputc('\n', fp);
    std::vector<char> line(64 * (static_cast<size_t>(ncol) + 1));
    for (size_t i = 0; i < n; i++) {
        char *p = line.data() + snprintf(line.data(), 64, "%s%zu", gene_label, i + 1);
        const double *row = gsl_matrix_const_ptr(Y, i, 0);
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
    return ncol;
}

/* The state-space model run: the true model, its replicates, data.txt and the true_*.dat files. */
void sim_model_run(const SimArgs &a, gsl_rng *r)
{
    const int N = a.genes, K = a.modules, T = a.times, J = a.replicates;
    const size_t n = static_cast<size_t>(N), k = static_cast<size_t>(K);

    /* The true model, in this order of draws: H row by row, F, R. */
    GmatPtr H(gsl_matrix_alloc(n, k));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < k; j++) gsl_matrix_set(H.get(), i, j, gsl_ran_gaussian(r, 1.0));
    GmatPtr F = sim_draw_sys_mat(r, K);
    GvecPtr R(gsl_vector_alloc(n)), mu0(gsl_vector_alloc(k));
    for (size_t i = 0; i < n; i++) gsl_vector_set(R.get(), i, gsl_ran_flat(r, 0.05, 0.5));
    gsl_vector_set_all(mu0.get(), a.mu0);

    /* Every time point of every replicate: x(0), then per time point the K system and the N
     * observation noises. Column j*T + t-1 of Y holds replicate j at time t. */
    GmatPtr Y(gsl_matrix_alloc(n, static_cast<size_t>(T) * static_cast<size_t>(J)));
    GvecPtr x(gsl_vector_alloc(k)), xn(gsl_vector_alloc(k)), sdR(gsl_vector_alloc(n));
    for (size_t i = 0; i < n; i++) gsl_vector_set(sdR.get(), i, sqrt(gsl_vector_get(R.get(), i)));
    for (int j = 0; j < J; j++) {
        for (size_t s = 0; s < k; s++) gsl_vector_set(x.get(), s, a.mu0 + gsl_ran_gaussian(r, a.sd0));
        for (int t = 1; t <= T; t++) {
            gsl_blas_dgemv(CblasNoTrans, 1.0, F.get(), x.get(), 0.0, xn.get());
            for (size_t s = 0; s < k; s++) gsl_vector_set(x.get(), s, gsl_vector_get(xn.get(), s) + gsl_ran_gaussian(r, 1.0));
            gsl_vector_view y = gsl_matrix_column(Y.get(), static_cast<size_t>(j) * static_cast<size_t>(T) + static_cast<size_t>(t - 1));
            gsl_blas_dgemv(CblasNoTrans, 1.0, H.get(), x.get(), 0.0, &y.vector);
            for (size_t i = 0; i < n; i++)
                gsl_vector_set(&y.vector, i,
                               gsl_vector_get(&y.vector, i) + gsl_ran_gaussian(r, gsl_vector_get(sdR.get(), i)));
        }
    }

    std::string fn = sim_path(a, "data.txt");
    int ncol = sim_write_data(a, r, Y.get(), "rep", "gene");
    mygsl_matrix_write(sim_path(a, "true_observation_matrix.dat").c_str(), H.get());
    mygsl_matrix_write(sim_path(a, "true_system_matrix.dat").c_str(), F.get());
    mygsl_vector_write(sim_path(a, "true_variance_obserbation.dat").c_str(), R.get());
    mygsl_vector_write(sim_path(a, "true_initial_state.dat").c_str(), mu0.get());
    printf("korvel-sim: wrote %s (%d genes, %d columns in %d replicates, grid 1..%d, %d modules)\n", fn.c_str(), N,
           ncol, J, T, K);
}

/* The true network of --network: its edges sorted by regulator, then target, and the edges into
 * each target. */
struct SimNet {
    int ngene;                /* number of genes G */
    std::vector<int> src;     /* nedge, regulator of each edge, 0-based */
    std::vector<int> dst;     /* nedge, target of each edge, 0-based */
    std::vector<double> w;    /* nedge, signed weight of each edge */
    std::vector<int> in_at;   /* G + 1, edges into target i are in_edge[in_at[i] .. in_at[i+1]) */
    std::vector<int> in_edge; /* nedge, edge indices grouped by target */
};

/* Hill dynamics: exponent 2, threshold 0.5 on every edge. */
const double kSimHillK2 = 0.25;
/* Linear dynamics: step, decay and process noise sd; W is scaled so that no eigenvalue
 * of s W exceeds 0.8 k in size. */
const double kSimLinDt = 0.5, kSimLinDecay = 1.0, kSimLinSd = 0.1, kSimLinRadius = 0.8;
/* Hill dynamics: Euler steps per unit interval, decay, process noise log-sd per unit time. */
const int kSimHillSteps = 20;
const double kSimHillDecay = 1.0, kSimHillSd = 0.1;

/* Draws the network on G genes: for each regulator c, for each target i != c, a uniform below
 * density makes an edge, whose weight is then drawn: size uniform in 0.5..1.5, positive when a
 * uniform is below 0.6. */
SimNet sim_net_draw(gsl_rng *r, int G, double density)
{
    SimNet net;
    net.ngene = G;
    for (int c = 0; c < G; c++)
        for (int i = 0; i < G; i++) {
            if (i == c || !(gsl_rng_uniform(r) < density)) continue;
            double size = gsl_ran_flat(r, 0.5, 1.5);
            net.src.push_back(c);
            net.dst.push_back(i);
            net.w.push_back(gsl_rng_uniform(r) < 0.6 ? size : -size);
        }
    const size_t g = static_cast<size_t>(G);
    net.in_at.assign(g + 1, 0);
    for (int i : net.dst) net.in_at[static_cast<size_t>(i) + 1]++;
    for (size_t i = 0; i < g; i++) net.in_at[i + 1] += net.in_at[i];
    net.in_edge.resize(net.dst.size());
    std::vector<int> fill(net.in_at.begin(), net.in_at.end() - 1);
    for (size_t e = 0; e < net.dst.size(); e++)
        net.in_edge[static_cast<size_t>(fill[static_cast<size_t>(net.dst[e])]++)] = static_cast<int>(e);
    return net;
}

/* An upper bound of the largest eigenvalue size of W, by that of |W|: for every positive v,
 * rho(|W|) <= max_i ((|W| + I) v)_i / v_i - 1 (Collatz-Wielandt); the least over 100 power steps
 * of |W| + I from v = 1 (for a network without cycles it may stay above the true 0). */
double sim_net_radius_bound(const SimNet &net)
{
    const size_t g = static_cast<size_t>(net.ngene);
    std::vector<double> v(g, 1.0), u(g);
    double best = HUGE_VAL;
    for (int it = 0; it < 100; it++) {
        double top = 0.0, ratio = 0.0;
        for (size_t i = 0; i < g; i++) {
            double s = v[i];
            for (int q = net.in_at[i]; q < net.in_at[i + 1]; q++) {
                size_t e = static_cast<size_t>(net.in_edge[static_cast<size_t>(q)]);
                s += fabs(net.w[e]) * v[static_cast<size_t>(net.src[e])];
            }
            u[i] = s;
            ratio = std::max(ratio, s / v[i] - 1.0);
            top = std::max(top, s);
        }
        best = std::min(best, ratio);
        for (size_t i = 0; i < g; i++) v[i] = std::max(u[i] / top, 1e-250); /* stays positive */
    }
    return best;
}

/* The rates of one gene network run: the basal rate of each gene, and the weight scale. */
struct SimNetRates {
    std::vector<double> basal; /* G, p (linear) or b (hill) */
    double scale;              /* s of the linear dynamics, 1 for hill */
};

/* x_next from x (both G) after one unit interval, with the basal rates basal (G): linear,
 *   x' = x + dt (s W x - k x + p) + N(0, sd^2) per gene;
 * hill, kSimHillSteps Euler steps of h = 1/kSimHillSteps of
 *   dx_i/dt = b_i + sum_{w>0} w x_c^2/(K^2 + x_c^2) + sum_{w<0} |w| K^2/(K^2 + x_c^2) - x_i,
 * each step's result times exp(N(0, sd^2 h)): as h k < 1 and the rates are at least 0, x stays
 * positive. No noise (and no draws) when r is null. */
void sim_net_step(const SimNet &net, SimDyn dyn, double scale, const std::vector<double> &basal, gsl_rng *r,
                  std::vector<double> &x, std::vector<double> &xn)
{
    const size_t g = static_cast<size_t>(net.ngene);
    if (dyn == SIM_DYN_LINEAR) {
        for (size_t i = 0; i < g; i++) {
            double drive = 0.0;
            for (int q = net.in_at[i]; q < net.in_at[i + 1]; q++) {
                size_t e = static_cast<size_t>(net.in_edge[static_cast<size_t>(q)]);
                drive += net.w[e] * x[static_cast<size_t>(net.src[e])];
            }
            xn[i] = x[i] + kSimLinDt * (scale * drive - kSimLinDecay * x[i] + basal[i]);
            if (r) xn[i] += gsl_ran_gaussian(r, kSimLinSd);
        }
        x.swap(xn);
        return;
    }
    const double h = 1.0 / kSimHillSteps, sd = kSimHillSd * sqrt(h);
    for (int step = 0; step < kSimHillSteps; step++) {
        for (size_t i = 0; i < g; i++) {
            double rate = basal[i];
            for (int q = net.in_at[i]; q < net.in_at[i + 1]; q++) {
                size_t e = static_cast<size_t>(net.in_edge[static_cast<size_t>(q)]);
                double xc2 = x[static_cast<size_t>(net.src[e])] * x[static_cast<size_t>(net.src[e])];
                double we = net.w[e];
                rate += we > 0.0 ? we * xc2 / (kSimHillK2 + xc2) : -we * kSimHillK2 / (kSimHillK2 + xc2);
            }
            xn[i] = x[i] + h * (rate - kSimHillDecay * x[i]);
            if (r) xn[i] *= exp(gsl_ran_gaussian(r, sd));
        }
        x.swap(xn);
    }
}

/* The unperturbed steady state: the noise-free dynamics run for 400 unit intervals from
 * x = basal / k. The linear one contracts by 1 - dt k (1 - 0.8) = 0.9 or less per interval, so
 * 0.9^400 < 1e-18 of the first distance is left; the hill one settles in a stable state. */
std::vector<double> sim_net_steady(const SimNet &net, SimDyn dyn, const SimNetRates &rates)
{
    const double k = dyn == SIM_DYN_LINEAR ? kSimLinDecay : kSimHillDecay;
    std::vector<double> x(rates.basal), xn(x.size());
    for (double &v : x) v /= k;
    for (int it = 0; it < 400; it++) sim_net_step(net, dyn, rates.scale, rates.basal, nullptr, x, xn);
    return x;
}

/* Fills the columns j T .. j T + T-1 of X (G x T J) with series j: from the steady state x0 at
 * time 1, the perturbed basal rates drive the intervals to times 2..T/2+1 and the unperturbed ones
 * the rest. The perturbation, drawn first: max(1, round(G/3)) genes chosen at random, each basal
 * rate shifted by a size uniform in 0.5..1.5, up when a uniform is below 0.5, else down (cut at 0
 * for hill). Then the process noise of each interval. */
void sim_net_series(const SimNet &net, SimDyn dyn, const SimNetRates &rates, const std::vector<double> &x0,
                    gsl_rng *r, int T, int j, Gmat *X)
{
    const size_t g = static_cast<size_t>(net.ngene);
    std::vector<double> pert(rates.basal);
    size_t m = std::max<size_t>(1, static_cast<size_t>(lround(static_cast<double>(g) / 3.0)));
    std::vector<int> all(g), chosen(m);
    for (size_t i = 0; i < g; i++) all[i] = static_cast<int>(i);
    gsl_ran_choose(r, chosen.data(), m, all.data(), g, sizeof(int));
    for (int i : chosen) {
        double size = gsl_ran_flat(r, 0.5, 1.5);
        double &b = pert[static_cast<size_t>(i)];
        b += gsl_rng_uniform(r) < 0.5 ? size : -size;
        if (dyn == SIM_DYN_HILL && b < 0.0) b = 0.0;
    }
    std::vector<double> x(x0), xn(g);
    const size_t col0 = static_cast<size_t>(j) * static_cast<size_t>(T);
    for (int t = 1; t <= T; t++) {
        if (t > 1) sim_net_step(net, dyn, rates.scale, t - 1 <= T / 2 ? pert : rates.basal, r, x, xn);
        for (size_t i = 0; i < g; i++) gsl_matrix_set(X, i, col0 + static_cast<size_t>(t - 1), x[i]);
    }
}

/* Adds to each value of gene i measurement noise N(0, (noise sd_i)^2), sd_i the standard
 * deviation of the gene's values in X (G x C), gene by gene, column by column; with positive,
 * a value that the noise brings below 0 is set to 0. */
void sim_net_measure(gsl_rng *r, double noise, bool positive, Gmat *X)
{
    const size_t c = X->size2;
    for (size_t i = 0; i < X->size1; i++) {
        double *row = gsl_matrix_ptr(X, i, 0);
        double mean = 0.0, ss = 0.0;
        for (size_t q = 0; q < c; q++) mean += row[q];
        mean /= static_cast<double>(c);
        for (size_t q = 0; q < c; q++) ss += (row[q] - mean) * (row[q] - mean);
        double sd = c > 1 ? sqrt(ss / static_cast<double>(c - 1)) : 0.0;
        for (size_t q = 0; q < c; q++) {
            row[q] += gsl_ran_gaussian(r, noise * sd);
            if (positive && row[q] < 0.0) row[q] = 0.0;
        }
    }
}

/* Writes true_edges.tsv: the header, then source, target and weight of each edge (in net's
 * order, by source then target). */
void sim_net_write_edges(const SimArgs &a, const SimNet &net)
{
    std::string fn = sim_path(a, "true_edges.tsv");
    OutFile *of = OutFile_open(fn.c_str());
    FILE *fp = OutFile_fp(of);
    fputs("source\ttarget\tweight\n", fp);
    char line[96];
    for (size_t e = 0; e < net.w.size(); e++) {
        char *p = line + snprintf(line, 48, "G%d\tG%d\t", net.src[e] + 1, net.dst[e] + 1);
        p = sim_put_fixed6(p, net.w[e]);
        *p++ = '\n';
        fwrite(line, 1, static_cast<size_t>(p - line), fp);
    }
    OutFile_commit(of);
}

/* The gene network run, in this order of draws: the network, the basal rates (p uniform in
 * 0.5..1.5 for linear, b uniform in 0.1..0.5 for hill), each series, the measurement noise, then
 * the kept time points and missing cells; data.txt and true_edges.tsv. */
void sim_network_run(const SimArgs &a, gsl_rng *r)
{
    const int G = a.genes, T = a.times, J = a.replicates;
    const size_t g = static_cast<size_t>(G);
    SimNet net = sim_net_draw(r, G, a.density);
    SimNetRates rates;
    rates.basal.resize(g);
    for (size_t i = 0; i < g; i++)
        rates.basal[i] = a.dynamics == SIM_DYN_LINEAR ? gsl_ran_flat(r, 0.5, 1.5) : gsl_ran_flat(r, 0.1, 0.5);
    rates.scale = 1.0;
    if (a.dynamics == SIM_DYN_LINEAR) {
        double rho = sim_net_radius_bound(net);
        if (rho > kSimLinRadius * kSimLinDecay) rates.scale = kSimLinRadius * kSimLinDecay / rho;
    }
    std::vector<double> x0 = sim_net_steady(net, a.dynamics, rates);
    GmatPtr X(gsl_matrix_alloc(g, static_cast<size_t>(T) * static_cast<size_t>(J)));
    for (int j = 0; j < J; j++) sim_net_series(net, a.dynamics, rates, x0, r, T, j, X.get());
    sim_net_measure(r, a.noise, a.dynamics == SIM_DYN_HILL, X.get());

    std::string fn = sim_path(a, "data.txt");
    int ncol = sim_write_data(a, r, X.get(), "series", "G");
    sim_net_write_edges(a, net);
    printf("korvel-sim: wrote %s (%d genes, %d columns in %d series, grid 1..%d, %s dynamics) and %s (%zu edges)\n",
           fn.c_str(), G, ncol, J, T, a.dynamics == SIM_DYN_LINEAR ? "linear" : "hill",
           sim_path(a, "true_edges.tsv").c_str(), net.w.size());
}

}  // namespace

int main(int argc, char **argv)
{
    /* --help, --version and -C DIR as every program takes them; the rest is the simulator's */
    std::vector<std::string> rest;
    Runtime_start(argc, argv, "korvel-sim", kUsage, &rest);
    std::vector<char *> av{argv[0]};
    for (std::string &r : rest) av.push_back(&r[0]);
    av.push_back(nullptr);
    SimArgs a = sim_parse_args(static_cast<int>(av.size()) - 1, av.data());
    sim_make_dir(a.out);
    RngPtr r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), a.seed);
    if (a.network)
        sim_network_run(a, r.get());
    else
        sim_model_run(a, r.get());
    return 0;
}
