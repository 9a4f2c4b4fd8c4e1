#include "em/estimates.h"

#include <cstdio>

#include "engine/kalf.h"
#include "util/outfile.h"
#include "util/util.h"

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
    Obsv_project(r->O, mp);
    for (int m = 0; m < R; m++) {
        Obsv_load(r->O, m, X);
        Kalman_Filter_projected(X, Repli_get_Y(r, m), mp);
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
