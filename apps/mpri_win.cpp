/* KORVEL-GNET: the module and gene network display. Reads the measurements "data.txt", the
 * setting L from "KORVEL-GNET.set" and the model files "projection_matrix.dat",
 * "system_matrix.dat" and "eigen.dat" written by KORVEL-EM; lists for every module the L objects
 * with the largest and the L with the smallest projection coefficients with their measured
 * profiles ("module_display.dat"), and the network among them ("gnet_display.dat"). */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <gsl/gsl_permutation.h>
#include <gsl/gsl_sort_vector.h>

#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/iary.h"
#include "util/outfile.h"
#include "util/table.h"
#include "util/util.h"

namespace {

struct GnetFree {
    void operator()(TSdatA *p) const { TSdatA_free(p); }
    void operator()(Table *p) const { Table_free(p); }
    void operator()(Gmat *p) const { gsl_matrix_free(p); }
    void operator()(Gvec *p) const { gsl_vector_free(p); }
    void operator()(gsl_permutation *p) const { gsl_permutation_free(p); }
    void operator()(Iary *p) const { Iary_free(p); }
};
template <typename T> using GnetPtr = std::unique_ptr<T, GnetFree>;

const char *const GNET_DATA = "data.txt";
const char *const GNET_SETTINGS = "KORVEL-GNET.set";
const char *const GNET_PROJECTION = "projection_matrix.dat";
const char *const GNET_SYSTEM = "system_matrix.dat";
const char *const GNET_EIGEN = "eigen.dat";
const char *const GNET_MODULE_OUT = "module_display.dat";
const char *const GNET_NETWORK_OUT = "gnet_display.dat";

/* L from cell (0, 0) of the settings file; 1 <= L <= nobj, else the program stops. */
int gnet_read_L(const Table *set, int nobj)
{
    if (set->nr < 1 || set->nc < 1) {
        util_input_error("Settings file \"%s\" is empty; it must hold the number of objects to list "
                         "per module and direction.",
                         GNET_SETTINGS);
    }
    const Str *c = Table_get(set, 0, 0);
    if (Str_is_integer(c) != TRUE) {
        util_input_error("Settings file \"%s\", line 1: the number of objects to list per module and "
                         "direction must be an integer (found \"%s\").",
                         GNET_SETTINGS, Str_brief_text(c).c_str());
    }
    /* the integer text, or for one too large for an int that text itself, out of range */
    const bool fits = std::fabs(Str_to_double(c)) < 2147483648.0;
    const int L = fits ? Table_get_int(set, 0, 0) : 0;
    if (!fits || L < 1 || L > nobj) {
        util_input_error("Settings file \"%s\": the number of objects to list per module and "
                         "direction is %s; it must lie between 1 and the number of objects of "
                         "\"%s\", %d.",
                         GNET_SETTINGS, fits ? std::to_string(L).c_str() : Str_brief_text(c).c_str(), GNET_DATA,
                         nobj);
    }
    return L;
}

/* Line 1 (replicate numbers) and line 2 (time points) of the module display. */
void gnet_write_module_header(FILE *fp, const TSdatA *Ys)
{
    const int ntsd = TSdatA_get_ntsd(Ys), nsamp = TSdatA_get_nsamp(Ys);
    fprintf(fp, "Module\tReplicate ID\t");
    for (int j = 0, c = 0; j < ntsd; j++) {
        for (int k = 0; k < TSdatA_get_notp(Ys, j); k++, c++) fprintf(fp, c + 1 < nsamp ? "%d\t" : "%d\n", j + 1);
    }
    fprintf(fp, "Module\tTime\t");
    for (int j = 0, c = 0; j < ntsd; j++) {
        const TSdat *Y = TSdatA_get(Ys, j);
        for (int k = 0; k < TSdat_get_notp(Y); k++, c++)
            fprintf(fp, c + 1 < nsamp ? "%d\t" : "%d\n", TSdat_get_time(Y, k));
    }
}

/* One object line of the module display: label, name and the measured profile. */
void gnet_write_module_line(FILE *fp, const TSdatA *Ys, int m, char sign, int i)
{
    const int ntsd = TSdatA_get_ntsd(Ys), nsamp = TSdatA_get_nsamp(Ys);
    fprintf(fp, "%d(%c)\t%s\t", m, sign, TSdatA_get_name(Ys, i));
    for (int j = 0, c = 0; j < ntsd; j++) {
        const TSdat *Y = TSdatA_get(Ys, j);
        for (int k = 0; k < TSdat_get_notp(Y); k++, c++)
            fprintf(fp, c + 1 < nsamp ? "%.15f\t" : "%.15f\n", TSdat_get_elm2(Y, i, k));
    }
}

/* For each module (row of Psi) the L objects with the largest coefficients, largest first, then
 * the L with the smallest, smallest first, appended to sel; each listing's line is written to
 * the module display. */
void gnet_select(FILE *fp, Iary *sel, const TSdatA *Ys, const Gmat *Psi, int L)
{
    const size_t s = Psi->size1, nobj = Psi->size2;
    GnetPtr<Gvec> row(gsl_vector_alloc(nobj));
    GnetPtr<gsl_permutation> perm(gsl_permutation_alloc(nobj));
    for (size_t k = 0; k < s; k++) {
        const int m = static_cast<int>(k) + 1;
        gsl_matrix_get_row(row.get(), Psi, k);
        gsl_sort_vector_index(perm.get(), row.get());
        gsl_permutation_reverse(perm.get());
        for (int q = 0; q < L; q++) {
            int i = static_cast<int>(gsl_permutation_get(perm.get(), static_cast<size_t>(q)));
            Iary_add(sel, i);
            gnet_write_module_line(fp, Ys, m, '+', i);
        }
        gsl_permutation_reverse(perm.get());
        for (int q = 0; q < L; q++) {
            int i = static_cast<int>(gsl_permutation_get(perm.get(), static_cast<size_t>(q)));
            Iary_add(sel, i);
            gnet_write_module_line(fp, Ys, m, '-', i);
        }
    }
}

/* G = Psel' diag(sqrt(eigen)) F Psel, n x n, where column j of Psel (s x n) is the column of Psi
 * of selection entry j. A new matrix owned by the caller. */
Gmat *gnet_network(const Gmat *Psi, const Gmat *F, const Gvec *eigen, const Iary *sel)
{
    const size_t s = Psi->size1, n = static_cast<size_t>(Iary_get_size(sel));
    GnetPtr<Gvec> d(gsl_vector_alloc(s));
    gsl_vector_memcpy(d.get(), eigen);
    mygsl_vector_sqrt(d.get());
    GnetPtr<Gmat> Psel(gsl_matrix_alloc(s, n));
    GnetPtr<Gvec> col(gsl_vector_alloc(s));
    for (size_t j = 0; j < n; j++) {
        gsl_matrix_get_col(col.get(), Psi, static_cast<size_t>(Iary_get(sel, static_cast<int>(j))));
        gsl_matrix_set_col(Psel.get(), j, col.get());
    }
    GnetPtr<Gmat> A(gsl_matrix_alloc(s, s));
    gsl_matrix_memcpy(A.get(), F);
    mygsl_diagA_prod_B(d.get(), A.get());
    GnetPtr<Gmat> T(gsl_matrix_alloc(s, n));
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, A.get(), Psel.get(), 0.0, T.get());
    Gmat *G = gsl_matrix_alloc(n, n);
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, Psel.get(), T.get(), 0.0, G);
    return G;
}

/* The network display: a header of the listed names, then one labelled row of G per listing. */
void gnet_write_network(FILE *fp, const TSdatA *Ys, const Iary *sel, const Gmat *G, int L)
{
    const int n = Iary_get_size(sel);
    fprintf(fp, "Module\tGene Name\t");
    for (int r = 0; r < n; r++) fprintf(fp, r + 1 < n ? "%s\t" : "%s\n", TSdatA_get_name(Ys, Iary_get(sel, r)));
    for (int r = 0; r < n; r++) {
        fprintf(fp, "%d(%c)\t%s\t", r / (2 * L) + 1, r % (2 * L) < L ? '+' : '-',
                TSdatA_get_name(Ys, Iary_get(sel, r)));
        for (int c = 0; c < n; c++)
            fprintf(fp, c + 1 < n ? "%.15f\t" : "%.15f\n",
                    gsl_matrix_get(G, static_cast<size_t>(r), static_cast<size_t>(c)));
    }
}

}  // namespace

int main(void)
{
    mygsl_error_handler_install();

    GnetPtr<TSdatA> Ys(TSdatA_read(GNET_DATA));
    const int nobj = TSdatA_get_nobj(Ys.get());
    GnetPtr<Table> set(Table_read(GNET_SETTINGS));
    const int L = gnet_read_L(set.get(), nobj);

    GnetPtr<Gmat> Psi(mygsl_matrix_read_checked(GNET_PROJECTION));
    const int s = Gmat_get_nrow(Psi.get());
    if (Gmat_get_ncol(Psi.get()) != nobj) {
        util_input_error("Projection matrix \"%s\" has %d columns, but \"%s\" has %d objects; the "
                         "two must be equal.",
                         GNET_PROJECTION, Gmat_get_ncol(Psi.get()), GNET_DATA, nobj);
    }
    GnetPtr<Gmat> F(mygsl_matrix_read_checked(GNET_SYSTEM));
    if (Gmat_get_nrow(F.get()) != s || Gmat_get_ncol(F.get()) != s) {
        util_input_error("System matrix \"%s\" is %d x %d, but \"%s\" has %d modules; it must be "
                         "%d x %d.",
                         GNET_SYSTEM, Gmat_get_nrow(F.get()), Gmat_get_ncol(F.get()), GNET_PROJECTION,
                         s, s, s);
    }
    GnetPtr<Gvec> eigen(mygsl_vector_read_checked(GNET_EIGEN));
    if (Gvec_get_dim(eigen.get()) != s) {
        util_input_error("Eigenvalue file \"%s\" has %d values, but \"%s\" has %d modules; the two "
                         "must be equal.",
                         GNET_EIGEN, Gvec_get_dim(eigen.get()), GNET_PROJECTION, s);
    }

    OutFile_defer_publish();
    OutFile *mod = OutFile_open(GNET_MODULE_OUT);
    OutFile *net = OutFile_open(GNET_NETWORK_OUT);
    gnet_write_module_header(OutFile_fp(mod), Ys.get());
    GnetPtr<Iary> sel(Iary_new(2 * L * s));
    gnet_select(OutFile_fp(mod), sel.get(), Ys.get(), Psi.get(), L);
    GnetPtr<Gmat> G(gnet_network(Psi.get(), F.get(), eigen.get(), sel.get()));
    gnet_write_network(OutFile_fp(net), Ys.get(), sel.get(), G.get(), L);
    OutFile_commit(mod);
    OutFile_commit(net);
    OutFile_publish();
    return 0;
}
