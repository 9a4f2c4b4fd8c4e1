/* The two display files of the network display: Gnet_write_module_display and
 * Gnet_write_network_display. */
#include "gnet/gnet.h"

#include "util/util.h"

namespace {

/* The preconditions shared by both writers: sel holds whole modules of objects of Ys. */
void gnet_require_selection(const TSdatA *Ys, const Iary *sel, int L)
{
    REQUIRE(L >= 1);
    const int n = Iary_get_size(sel), nobj = TSdatA_get_nobj(Ys);
    // An empty selection would pass the multiple-of-2L test below, so it is ruled out here.
    REQUIRE(n >= 2 * L);
    REQUIRE(n % (2 * L) == 0);
    for (int r = 0; r < n; r++) REQUIRE(Iary_get(sel, r) >= 0 && Iary_get(sel, r) < nobj);
}

/* The label and name that open the line of entry r: "m(+)\tname\t" or "m(-)\tname\t". */
void gnet_write_label(FILE *fp, const TSdatA *Ys, const Iary *sel, int L, int r)
{
    // With L = 2 a module spans four entries: r = 5 gives 5 / 4 + 1 = 2 and remainder 1, hence
    // "2(+)", while r = 7 has remainder 3 and gives "2(-)".
    fprintf(fp, "%d(%c)\t%s\t", r / (2 * L) + 1, r % (2 * L) < L ? '+' : '-', TSdatA_get_name(Ys, Iary_get(sel, r)));
}

}  // namespace

void Gnet_write_module_display(FILE *fp, const TSdatA *Ys, const Iary *sel, int L)
{
    REQUIRE(fp != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(sel != nullptr);
    gnet_require_selection(Ys, sel, L);
    const int ntsd = TSdatA_get_ntsd(Ys), nsamp = TSdatA_get_nsamp(Ys), n = Iary_get_size(sel);
    fprintf(fp, "Module\tReplicate ID\t");
    // c counts sample columns across all replicates while k restarts in each, so only column nsamp
    // - 1 ends the line. Replicates of 3 and 2 time points give 1 1 1 2 2.
    for (int j = 0, c = 0; j < ntsd; j++) {
        for (int k = 0; k < TSdatA_get_notp(Ys, j); k++, c++) fprintf(fp, c + 1 < nsamp ? "%d\t" : "%d\n", j + 1);
    }
    fprintf(fp, "Module\tTime\t");
    for (int j = 0, c = 0; j < ntsd; j++) {
        const TSdat *Y = TSdatA_get(Ys, j);
        for (int k = 0; k < TSdat_get_notp(Y); k++, c++)
            fprintf(fp, c + 1 < nsamp ? "%d\t" : "%d\n", TSdat_get_time(Y, k));
    }
    for (int r = 0; r < n; r++) {
        const int i = Iary_get(sel, r);
        gnet_write_label(fp, Ys, sel, L, r);
        for (int j = 0, c = 0; j < ntsd; j++) {
            const TSdat *Y = TSdatA_get(Ys, j);
            for (int k = 0; k < TSdat_get_notp(Y); k++, c++) {
                // A missing value is written as NA and its element is not read; the separator
                // follows separately, so both branches keep the columns aligned.
                if (TSdat_is_missing(Y, i, k) == TRUE)
                    fputs("NA", fp);
                else
                    fprintf(fp, "%.15f", TSdat_get_elm2(Y, i, k));
                fputc(c + 1 < nsamp ? '\t' : '\n', fp);
            }
        }
    }
}

void Gnet_write_network_display(FILE *fp, const TSdatA *Ys, const Iary *sel, const Gmat *G, int L)
{
    REQUIRE(fp != nullptr);
    REQUIRE(Ys != nullptr);
    REQUIRE(sel != nullptr);
    REQUIRE(G != nullptr);
    // This reads Ys and sel, so it must come after their null checks.
    gnet_require_selection(Ys, sel, L);
    const int n = Iary_get_size(sel);
    REQUIRE(Gmat_get_nrow(G) == n);
    REQUIRE(Gmat_get_ncol(G) == n);
    fprintf(fp, "Module\tGene Name\t");
    // Names follow the order of sel, which is also the column order of G; an object in several
    // lists is named once per entry.
    for (int r = 0; r < n; r++) fprintf(fp, r + 1 < n ? "%s\t" : "%s\n", TSdatA_get_name(Ys, Iary_get(sel, r)));
    for (int r = 0; r < n; r++) {
        gnet_write_label(fp, Ys, sel, L, r);
        // Fixed notation keeps 15 decimals, so a weight of 1e-17 prints as zero here, whereas the
        // edge table keeps it.
        for (int c = 0; c < n; c++)
            fprintf(fp, c + 1 < n ? "%.15f\t" : "%.15f\n", gsl_matrix_get(G, static_cast<size_t>(r), static_cast<size_t>(c)));
    }
}
