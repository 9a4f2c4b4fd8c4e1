#include "em/results.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "em/multistart.h"
#include "engine/kalf.h"
#include "files/files.h"
#include "numeric/matrix_file.h"
#include "numeric/thread_pool.h"
#include "util/own.h"
#include "util/outfile.h"
#include "util/util.h"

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

/* The file name of kind for states or data. */
static const char *output_XY_name(int is_data, char kind)
{
    if (is_data) return kind == 'p' ? FILES_DATA_PREDICTION : kind == 'f' ? FILES_DATA_FILTERING : FILES_DATA_SMOOTHING;
    return kind == 'p' ? FILES_STATE_PREDICTION : kind == 'f' ? FILES_STATE_FILTERING : FILES_STATE_SMOOTHING;
}

/* The two header lines of a file of R replicates of C columns each. */
static void output_XY_header(FILE *fp, int is_data, int R, int C, char kind)
{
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
}

/* Row i of the R matrices Zs side by side, after its label. */
static void output_XY_row(FILE *fp, const char *label, int number, Gmat *const *Zs, int R, size_t i)
{
    if (label != nullptr) {
        fprintf(fp, "%s\t", label);
    } else {
        fprintf(fp, "State %d\t", number);
    }
    size_t C = Zs[0]->size2;
    /* "%.15f" through the exact formatter: the same text, several times faster. */
    for (int m = 0; m < R; m++) {
        for (size_t c = 0; c < C; c++) {
            mygsl_fput_f15(fp, gsl_matrix_get(Zs[m], i, c));
            putc((m == R - 1 && c == C - 1) ? '\n' : '\t', fp);
        }
    }
}

void output_XY(Gmat **Zs, char **names, int R, char kind)
{
    REQUIRE(Zs != nullptr);
    REQUIRE(Zs[0] != nullptr);
    REQUIRE(R >= 0);
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    int is_data = names != nullptr;
    const char *fn = output_XY_name(is_data, kind);
    int M = Gmat_get_nrow(Zs[0]), C = Gmat_get_ncol(Zs[0]);
    for (int m = 0; m < R; m++) {
        REQUIRE(Zs[m] != nullptr);
        REQUIRE(Gmat_get_nrow(Zs[m]) == M && Gmat_get_ncol(Zs[m]) == C);
    }
    OutFile *of = OutFile_open(fn);
    FILE *fp = OutFile_fp(of);
    output_XY_header(fp, is_data, R, C, kind);
    for (int i = 0; i < M; i++)
        output_XY_row(fp, is_data ? names[i] : nullptr, i + 1, Zs, R, static_cast<size_t>(i));
    OutFile_commit(of);
}

/* data_<kind>.dat of the R workspaces Xs (each after its filter and smoother passes) and model mp,
 * formed gene block by gene block as it is written: the file's values need no more memory than
 * one block of every replicate. */
static void output_XY_data(const MdlPrms *mp, Stat *const *Xs, char **names, int R, char kind)
{
    int N = MdlPrms_get_nobj(mp), T = Stat_get_ntp(Xs[0]);
    const char *fn = output_XY_name(TRUE, kind);
    OutFile *of = OutFile_open(fn);
    FILE *fp = OutFile_fp(of);
    output_XY_header(fp, TRUE, R, T, kind);
    Gmat **rows = mygsl_matrix_array_alloc(R, ThreadPool_block_rows(N), T);
    Gmat **means = mygsl_matrix_array_alloc(R, MdlPrms_get_sdim(mp), T);
    for (int m = 0; m < R; m++) Data_Recovering_means(means[m], kind, Xs[m]);
    for (int b = 0; b < ThreadPool_nblocks(N); b++) {
        int first, len;
        ThreadPool_block(N, b, &first, &len);
        std::vector<gsl_matrix_view> v;
        std::vector<Gmat *> part;
        for (int m = 0; m < R; m++) v.push_back(gsl_matrix_submatrix(rows[m], 0, 0, static_cast<size_t>(len), static_cast<size_t>(T)));
        for (int m = 0; m < R; m++) {
            part.push_back(&v[static_cast<size_t>(m)].matrix);
            Data_Recovering_block(part.back(), MdlPrms_get_obs_mat(mp), means[m], b);
        }
        for (int i = 0; i < len; i++) output_XY_row(fp, names[first + i], 0, part.data(), R, static_cast<size_t>(i));
    }
    mygsl_matrix_array_free(rows, R);
    mygsl_matrix_array_free(means, R);
    OutFile_commit(of);
}

void Repli_write_estXY(Repli *r)
{
    REQUIRE(r != nullptr);
    MdlPrms *mp = Repli_get_mp(r);
    char **names = TSdatA_get_names(r->Ys);
    int T = Repli_get_ntp(r), R = Repli_get_ntsd(r), K = Repli_get_sdim(r);
    Gmat **sp = mygsl_matrix_array_alloc(R, K, T), **sf = mygsl_matrix_array_alloc(R, K, T + 1),
         **ss = mygsl_matrix_array_alloc(R, K, T + 1);
    /* every replicate's passes in its own workspace, kept until the data files are written */
    GeneProducts_project(r->gp, mp);
    for (int m = 0; m < R; m++) {
        Stat *X = r->Xrep[m];
        GeneProducts_load(r->gp, m, X);
        Kalman_Filter_projected(X, Repli_get_Y(r, m), mp);
        Kalman_Smoother(X, mp);
        Stat_mean_to_Gmat_l(sp[m], X, 'p');
        Stat_mean_to_Gmat_l(sf[m], X, 'f');
        Stat_mean_to_Gmat_l(ss[m], X, 's');
    }
    output_XY(sp, nullptr, R, 'p');
    output_XY(sf, nullptr, R, 'f');
    output_XY(ss, nullptr, R, 's');
    for (char kind : {'p', 'f', 's'}) output_XY_data(mp, r->Xrep, names, R, kind);
    for (int m = 0; m < R; m++) Stat_set_zero(r->Xrep[m]);
    for (Gmat **a : {sp, sf, ss}) mygsl_matrix_array_free(a, R);
}

void Repli_write_bic(const Repli *r, int nstart, int index)
{
    int K = Repli_get_sdim(r);
    double bic = Repli_get_bic(r);
    OutFile *of = OutFile_open(FILES_BIC);
    fprintf(OutFile_fp(of), "%d\t%d\t%d\t%f\t%f\t%s\t%s\n", K, nstart, index, r->cllh, bic,
            r->monotone == TRUE ? "Monotone" : "Not Monotone",
            r->converged == TRUE ? "Converged" : "Not Converged");
    OutFile_commit(of);
}

/* A real of the summary: "%.17g", NA when not a number, Inf or -Inf when infinite. */
static void RepliStarts_print_real(FILE *fp, double x)
{
    if (std::isnan(x)) {
        fputs("NA", fp);
    } else if (std::isinf(x)) {
        fputs(x > 0 ? "Inf" : "-Inf", fp);
    } else {
        fprintf(fp, "%.17g", x);
    }
}

void RepliStarts_print(FILE *fp, const RepliStarts *s, int kept)
{
    REQUIRE(fp != nullptr);
    REQUIRE(s != nullptr);
    REQUIRE(RepliStarts_is_complete(s) == TRUE);
    REQUIRE(1 <= kept && kept <= s->n);
    fprintf(fp, "%s\n", Files_header(FILES_STARTS));
    for (int k = 0; k < s->n; k++) {
        const RepliStart *rec = &s->v[k];
        int failed = RepliStart_failed(rec);
        fprintf(fp, "%d\t%d\t", rec->start, rec->cloop);
        RepliStarts_print_real(fp, rec->cllh);
        fprintf(fp, "\t%s\t%s\t%s\t", rec->monotone == TRUE ? "Monotone" : "Not Monotone",
                rec->converged == TRUE ? "Converged" : "Not Converged", failed == TRUE ? "failed" : "ok");
        if (rec->failed_at > 0) {
            fprintf(fp, "%d", rec->failed_at);
        } else {
            fputs("NA", fp);
        }
        fprintf(fp, "\t%d\t", rec->nfall);
        RepliStarts_print_real(fp, rec->maxfall);
        fputc('\t', fp);
        RepliStarts_print_real(fp, rec->lastdiff);
        fprintf(fp, "\t%s\t", rec->start == kept ? "TRUE" : "FALSE");
        RepliStarts_print_real(fp, RepliStarts_gap(s, kept, rec->start));
        fputc('\n', fp);
    }
}

void RepliStarts_write(const RepliStarts *s, int kept)
{
    OutFile *of = OutFile_open(FILES_STARTS);
    RepliStarts_print(OutFile_fp(of), s, kept);
    OutFile_commit(of);
}

void RepliStarts_print_trace(FILE *fp, const RepliStarts *s)
{
    REQUIRE(fp != nullptr);
    REQUIRE(s != nullptr);
    REQUIRE(RepliStarts_is_complete(s) == TRUE);
    fprintf(fp, "%s\n", Files_header(FILES_TRACE));
    for (int k = 0; k < s->n; k++) {
        const std::vector<double> &t = *s->v[k].trace;
        for (size_t j = 0; j < t.size(); j += 2) {
            fprintf(fp, "%d\t%d\t", s->v[k].start, static_cast<int>(t[j]));
            RepliStarts_print_real(fp, t[j + 1]);
            fputc('\n', fp);
        }
    }
}

void RepliStarts_write_trace(const RepliStarts *s)
{
    OutFile *of = OutFile_open(FILES_TRACE);
    RepliStarts_print_trace(OutFile_fp(of), s);
    OutFile_commit(of);
}

int EmResults_write(Repli *kept, const RepliStarts *starts, int kept_start, int nstart)
{
    REQUIRE(kept != nullptr && starts != nullptr);
    Repli_write_bic(kept, nstart, EM_GENERATOR_INDEX);
    RepliStarts_write(starts, kept_start);
    RepliStarts_write_trace(starts);
    if (!std::isfinite(Repli_get_cllh(kept))) return FALSE;

    MdlPrms *mp = Repli_get_mp(kept);
    size_t s = static_cast<size_t>(Repli_get_sdim(kept));
    Own<Gvec> eigen(gsl_vector_calloc(s));
    Own<Gmat> V(gsl_matrix_calloc(s, s));
    MdlPrms_constrain(mp, eigen.get(), V.get());
    Own<Gmat> Psi(MdlPrms_module_mat(mp, eigen.get()));

    mygsl_vector_write(FILES_EIGEN, eigen.get());
    mygsl_matrix_write(FILES_OBSERVATION_MATRIX, MdlPrms_get_obs_mat(mp));
    mygsl_matrix_write(FILES_SYSTEM_MATRIX, MdlPrms_get_sys_mat(mp));
    mygsl_vector_write(FILES_OBSERVATION_VARIANCE, MdlPrms_get_obs_noise(mp));
    mygsl_matrix_write(FILES_PROJECTION_MATRIX, Psi.get());
    mygsl_vector_write(FILES_INITIAL_STATE, MdlPrms_get_inie(mp));
    Repli_write_estXY(kept);
    return TRUE;
}
