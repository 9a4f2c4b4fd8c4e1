#include "em/repli.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "engine/kalf.h"
#include "util/outfile.h"
#include "util/util.h"

#define REPLI_NO_LLH (-1e30) /* pllh before the first E-step */

Repli *Repli_new(const TSdatA *Ys, MdlPrms *mp, const RepliOpts *o)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(o != nullptr);
    const TSdat *Y0 = TSdatA_get(Ys, 0);
    Repli *r = util_calloc_of<Repli>();
    r->Ys = Ys;
    r->mp = mp;
    r->X = Stat_new(Y0, mp);
    r->T = Suff_new(Y0, r->X);
    r->sumT = Suff_new(Y0, r->X);
    r->cloop = 0;
    r->pllh = REPLI_NO_LLH;
    r->cllh = 0.0;
    r->monotone = TRUE;
    r->converged = TRUE;
    r->nloop = o->nloop;
    r->cond = o->cond;
    r->equal_obsn = o->equal_obsn;
    r->update_inie = o->update_inie;
    r->verbose = o->verbose;
    r->ridge = o->ridge;
    r->log = stderr;
    return r;
}

void Repli_set_log(Repli *r, FILE *fp)
{
    REQUIRE(r != nullptr);
    REQUIRE(fp != nullptr);
    r->log = fp;
}

void Repli_free(Repli *r)
{
    REQUIRE(r != nullptr);
    Suff_free(r->sumT);
    Suff_free(r->T);
    Stat_free(r->X);
    MdlPrms_free(r->mp);
    free(r);
}

const TSdat *Repli_get_Y(const Repli *r, int m)
{
    REQUIRE(r != nullptr);
    REQUIRE(0 <= m && m < TSdatA_get_ntsd(r->Ys));
    return TSdatA_get(r->Ys, m);
}

int Repli_get_ntsd(const Repli *r)
{
    REQUIRE(r != nullptr);
    return TSdatA_get_ntsd(r->Ys);
}

int Repli_get_nobj(const Repli *r)
{
    REQUIRE(r != nullptr);
    return MdlPrms_get_nobj(r->mp);
}

int Repli_get_sdim(const Repli *r)
{
    REQUIRE(r != nullptr);
    int k = Stat_get_sdim(r->X);
    REQUIRE(k >= 1);
    return k;
}

int Repli_get_ntp(const Repli *r)
{
    REQUIRE(r != nullptr);
    int ntp = TSdat_get_ntp(TSdatA_get(r->Ys, 0));
    REQUIRE(ntp >= 1);
    return ntp;
}

int Repli_get_nsamp(const Repli *r)
{
    REQUIRE(r != nullptr);
    int n = TSdatA_get_nsamp(r->Ys);
    REQUIRE(n >= 1);
    return n;
}

MdlPrms *Repli_get_mp(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->mp != nullptr);
    return r->mp;
}

Stat *Repli_get_X(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->X != nullptr);
    return r->X;
}

Suff *Repli_get_T(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->T != nullptr);
    return r->T;
}

Suff *Repli_get_sumT(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->sumT != nullptr);
    return r->sumT;
}

int Repli_get_nloop(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->nloop >= 1);
    return r->nloop;
}

double Repli_get_cond(const Repli *r)
{
    REQUIRE(r != nullptr);
    return r->cond;
}

double Repli_get_cllh(const Repli *r)
{
    REQUIRE(r != nullptr);
    return r->cllh;
}

double Repli_get_pllh(const Repli *r)
{
    REQUIRE(r != nullptr);
    return r->pllh;
}

double Repli_get_ridge(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->ridge >= 0.0);
    return r->ridge;
}

int Repli_get_cloop(const Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->cloop >= 0);
    return r->cloop;
}

void Repli_set_cloop(Repli *r, int n)
{
    REQUIRE(r != nullptr);
    REQUIRE(n >= 1);
    r->cloop = n;
}

void Repli_incr_cloop(Repli *r)
{
    REQUIRE(r != nullptr);
    r->cloop++;
}

void Repli_ridge(Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->ridge > 0.0);
    Suff *S = Repli_get_sumT(r);
    mygsl_add_const_to_diags(Suff_get_Txx(S), r->ridge);
    mygsl_add_const_to_diags(Suff_get_Tx1x1(S), r->ridge);
}

void Repli_estimate(Repli *r)
{
    REQUIRE(r != nullptr);
    double ridge = Repli_get_ridge(r);
    Stat *X = Repli_get_X(r);
    Suff *T = Repli_get_T(r), *sumT = Repli_get_sumT(r);
    Suff_set_zero(T);
    Suff_set_zero(sumT);
    double s = 0.0;
    int ntsd = Repli_get_ntsd(r);
    for (int m = 0; m < ntsd; m++) {
        const TSdat *Y = Repli_get_Y(r, m);
        Kalman_Filter(X, Y, r->mp);
        Kalman_Smoother(X, r->mp);
        Lagone_Cov2(X, r->mp);
        Sufficient_Stats(T, Y, X);
        Suff_add(sumT, T);
        s = Stat_get_llh(X) + s;
    }
    r->cllh = s;
    if (ridge > 0.0) Repli_ridge(r);
}

void Repli_set_pllh(Repli *r)
{
    REQUIRE(r != nullptr);
    r->pllh = r->cllh;
    r->cllh = 0.0;
}

void Repli_update(Repli *r)
{
    REQUIRE(r != nullptr);
    Update_MdlPrms(Repli_get_mp(r), r->Ys, Repli_get_sumT(r), r->equal_obsn, r->update_inie);
    Repli_set_pllh(r);
}

double Repli_diff_llh(Repli *r)
{
    REQUIRE(r != nullptr);
    double d = r->cllh - r->pllh;
    if (d < 0) r->monotone = FALSE;
    return d;
}

int Repli_converge(Repli *r)
{
    REQUIRE(r != nullptr);
    double d = std::fabs(Repli_diff_llh(r));
    if (r->verbose == TRUE) fprintf(r->log, "diff=%f\n", d);
    return (r->cond > d) ? TRUE : FALSE;
}

void Repli_EM_algo(Repli *r)
{
    REQUIRE(r != nullptr);
    int L = Repli_get_nloop(r);
    int i = 0;
    for (;;) {
        Repli_incr_cloop(r);
        Repli_estimate(r);
        if (i == L - 1) break;
        if (i >= 1 && Repli_converge(r) == TRUE) break;
        Repli_update(r);
        if (r->verbose == TRUE) fprintf(r->log, "(%d)llh = %f\n", i + 1, r->pllh);
        i++;
    }
    if (i == L - 1) r->converged = FALSE;
}

int Repli_llh_better(double trial, double kept)
{
    if (!std::isfinite(trial)) return FALSE;
    if (!std::isfinite(kept)) return TRUE;
    return (trial > kept) ? TRUE : FALSE;
}

void Repli_swap(Repli *a, Repli *b)
{
    REQUIRE(a != nullptr);
    REQUIRE(b != nullptr);
    std::swap(*a, *b);
}

void Repli_set_zero(Repli *r)
{
    REQUIRE(r != nullptr);
    Stat_set_zero(Repli_get_X(r));
    Suff_set_zero(Repli_get_T(r));
    Suff_set_zero(Repli_get_sumT(r));
    r->cloop = 0;
    r->pllh = REPLI_NO_LLH;
    r->cllh = 0.0;
    r->monotone = TRUE;
    r->converged = TRUE;
}

int Repli_iterate_part(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int part, int nparts,
                       Repli_start_hook hook, void *ctx)
{
    REQUIRE(kept != nullptr);
    REQUIRE(trial != nullptr);
    REQUIRE(ipg != nullptr);
    REQUIRE(nparts >= 1);
    REQUIRE(0 <= part && part < nparts);
    const TSdat *Y0 = Repli_get_Y(kept, 0);
    int best = 0;
    if (part == 0) {
        if (hook != nullptr) hook(kept, 1, ctx);
        Repli_EM_algo(kept);
        best = 1;
    }
    for (int i = 1; i < nstart; i++) {
        int start = i + 1;
        if ((start - 1) % nparts == part) {
            if (hook != nullptr) hook(trial, start, ctx);
            Repli_EM_algo(trial);
            if (best == 0 || Repli_llh_better(Repli_get_cllh(trial), Repli_get_cllh(kept)) == TRUE) {
                Repli_swap(kept, trial);
                best = start;
            }
            Repli_set_zero(trial);
        }
        if (start != nstart) IPgen_regen(Repli_get_mp(trial), ipg, Y0);
    }
    return best;
}

void Repli_iterate(Repli *kept, Repli *trial, int nstart, IPgen *ipg)
{
    Repli_iterate_part(kept, trial, nstart, ipg, 0, 1, nullptr, nullptr);
}

int Repli_pick_start(const int *starts, const double *llhs, int n)
{
    REQUIRE(starts != nullptr);
    REQUIRE(llhs != nullptr);
    REQUIRE(n >= 1);
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [starts](int a, int b) { return starts[a] < starts[b]; });
    int kept = order[0];
    for (int k = 1; k < n; k++)
        if (Repli_llh_better(llhs[order[k]], llhs[kept]) == TRUE) kept = order[k];
    return kept;
}

double Repli_get_bic(const Repli *r)
{
    double K = Repli_get_sdim(r), N = Repli_get_nobj(r), n = Repli_get_nsamp(r);
    double P = (K + 1) * N + (K + 1) * K / 2;
    if (r->update_inie == TRUE) P = P + K;
    return -2 * r->cllh + std::log(n) * P;
}

void Repli_write_bic(const Repli *r, int nstart, int index)
{
    int K = Repli_get_sdim(r);
    double bic = Repli_get_bic(r);
    OutFile *of = OutFile_open("bic.dat");
    fprintf(OutFile_fp(of), "%d\t%d\t%d\t%f\t%f\t%s\t%s\n", K, nstart, index, r->cllh, bic,
            r->monotone == TRUE ? "Monotone" : "Not Monotone",
            r->converged == TRUE ? "Converged" : "Not Converged");
    OutFile_commit(of);
}

void Repli_write_estXY(Repli *r)
{
    REQUIRE(r != nullptr);
    MdlPrms *mp = Repli_get_mp(r);
    Stat *X = Repli_get_X(r);
    char **names = TSdatA_get_names(r->Ys);
    int T = Repli_get_ntp(r), R = Repli_get_ntsd(r), N = Repli_get_nobj(r), K = Repli_get_sdim(r);
    Gmat **sp = mygsl_matrix_array_alloc(R, K, T), **sf = mygsl_matrix_array_alloc(R, K, T + 1),
         **ss = mygsl_matrix_array_alloc(R, K, T + 1);
    Gmat **dp = mygsl_matrix_array_alloc(R, N, T), **df = mygsl_matrix_array_alloc(R, N, T),
         **ds = mygsl_matrix_array_alloc(R, N, T);
    for (int m = 0; m < R; m++) {
        Kalman_Filter(X, Repli_get_Y(r, m), mp);
        Kalman_Smoother(X, mp);
        Stat_mean_to_Gmat_l(sp[m], X, 'p');
        Stat_mean_to_Gmat_l(sf[m], X, 'f');
        Stat_mean_to_Gmat_l(ss[m], X, 's');
        Data_Recovering(dp[m], 'p', mp, X);
        Data_Recovering(df[m], 'f', mp, X);
        Data_Recovering(ds[m], 's', mp, X);
        Stat_set_zero(X);
    }
    output_XY(sp, nullptr, R, 'p');
    output_XY(sf, nullptr, R, 'f');
    output_XY(ss, nullptr, R, 's');
    output_XY(dp, names, R, 'p');
    output_XY(df, names, R, 'f');
    output_XY(ds, names, R, 's');
    for (Gmat **a : {sp, sf, ss, dp, df, ds}) mygsl_matrix_array_free(a, R);
}

/* The "t|g" label of column c: estimate time and the last time point of the data it is
 * conditioned on, for a file of C columns per replicate. */
static void output_XY_label(char kind, int is_data, int c, int C, int *t, int *g)
{
    if (!is_data) {
        *t = (kind == 'p') ? c + 1 : c;
        *g = (kind == 's') ? C - 1 : c;
    } else {
        *t = c + 1;
        *g = (kind == 'p') ? c : (kind == 'f') ? c + 1 : C;
    }
}

void output_XY(Gmat **Zs, char **names, int R, char kind)
{
    REQUIRE(Zs != nullptr);
    REQUIRE(Zs[0] != nullptr);
    REQUIRE(R >= 0);
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    int is_data = names != nullptr;
    const char *what = (kind == 'p') ? "prediction" : (kind == 'f') ? "filtering" : "smoothing";
    char fn[64];
    snprintf(fn, sizeof fn, "%s_%s.dat", is_data ? "data" : "state", what);
    int M = Gmat_get_nrow(Zs[0]), C = Gmat_get_ncol(Zs[0]);
    for (int m = 0; m < R; m++) {
        REQUIRE(Zs[m] != nullptr);
        REQUIRE(Gmat_get_nrow(Zs[m]) == M && Gmat_get_ncol(Zs[m]) == C);
    }

    OutFile *of = OutFile_open(fn);
    FILE *fp = OutFile_fp(of);
    fputs("Replicate ID\t", fp);
    for (int m = 0; m < R; m++)
        for (int c = 0; c < C; c++) fprintf(fp, (m == R - 1 && c == C - 1) ? "%d\n" : "%d\t", m + 1);
    fputs("Time|Given Data\t", fp);
    for (int m = 0; m < R; m++) {
        for (int c = 0; c < C; c++) {
            int t, g;
            output_XY_label(kind, is_data, c, C, &t, &g);
            fprintf(fp, (m == R - 1 && c == C - 1) ? "%d|%d\n" : "%d|%d\t", t, g);
        }
    }
    for (int i = 0; i < M; i++) {
        if (is_data) {
            fprintf(fp, "%s\t", names[i]);
        } else {
            fprintf(fp, "State %d\t", i + 1);
        }
        /* "%.15f" through the exact formatter: the same text, several times faster. */
        for (int m = 0; m < R; m++) {
            for (int c = 0; c < C; c++) {
                mygsl_fput_f15(fp, gsl_matrix_get(Zs[m], static_cast<size_t>(i), static_cast<size_t>(c)));
                putc((m == R - 1 && c == C - 1) ? '\n' : '\t', fp);
            }
        }
    }
    OutFile_commit(of);
}
