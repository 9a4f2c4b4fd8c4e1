/*
 * The observed cells of a table are listed once in file order, a draw marks some of them in a mask
 * over that list, and keep_two_values turns the mask into the cells held out. Because the mask is
 * read front to back, the result stays in file order whatever the random draw did, and
 * ScanHoldout_write_data depends on that order to put its NA marks in one pass. ScanHoldout_score
 * closes the circle: it takes the same cells to a model fitted without them and measures how well
 * the model predicts the values they hold.
 */
#include "scan/holdout.h"

#include <cmath>
#include <set>
#include <string>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>

#include "engine/filter.h"
#include "engine/smoother.h"
#include "tsdat/tsdat.h"
#include "util/util.h"

namespace {

/* The text of a cell, trimmed as the data reader trims it. */
std::string cell_text(const Table *t, int i, int j)
{
    const char *p, *e;
    Str_trim_spaces(Table_get(t, i, j), &p, &e);
    return std::string(p, e);
}

/* The replicate of every column (0 for the name column): runs of equal label text. */
std::vector<int> column_replicates(const Table *t)
{
    // Columns 0 and 1 keep the initial 0 and each later column adds 1 when its label differs from
    // its left neighbour's. Labels A A B B A over columns 1 to 5 give 0 0 1 1 2, so a label that
    // comes back later counts as a new replicate.
    std::vector<int> rep(static_cast<size_t>(t->nc), 0);
    for (int j = 2; j < t->nc; j++)
        rep[static_cast<size_t>(j)] =
            rep[static_cast<size_t>(j) - 1] + (Str_equal(Table_get(t, 0, j), Table_get(t, 0, j - 1)) ? 0 : 1);
    return rep;
}

/* The observed value cells of t in file order. */
std::vector<ScanCell> observed_cells(const Table *t)
{
    const std::vector<int> rep = column_replicates(t);
    std::vector<ScanCell> obs;
    for (int i = 2; i < t->nr; i++)
        for (int j = 1; j < t->nc; j++) {
            // Row 0 holds the labels and row 1 the times, so genes start at row 2. The row-major
            // loops keep a gene's cells adjacent, which keep_two_values needs to find its groups.
            if (TSdat_cell_is_missing(Table_get(t, i, j)) == TRUE) continue;
            obs.push_back(ScanCell{i, j, i - 2, rep[static_cast<size_t>(j)], Table_get_int(t, 1, j),
                                   std::strtod(cell_text(t, i, j).c_str(), nullptr)});
        }
    return obs;
}

/* Gives back (held[k] = 0), gene by gene, held cells of the first replicate while the gene's
 * values left there are fewer than two distinct numbers; the cells of obs marked in held. */
std::vector<ScanCell> keep_two_values(const std::vector<ScanCell> &obs, std::vector<char> *held_)
{
    std::vector<char> &held = *held_;
    const size_t n = obs.size();
    /* gene by gene (its cells lie together in obs): the first replicate keeps two distinct values */
    for (size_t a = 0; a < n;) {
        size_t b = a;
        while (b < n && obs[b].gene == obs[a].gene) b++;
        // Recounts the gene's kept values in the first replicate at each call, so it sees what the
        // loop below has just given back. Values are compared as exact doubles: 1.0 and 1.00 in
        // the file are one number.
        auto distinct_kept = [&]() {
            std::set<double> v;
            for (size_t k = a; k < b; k++)
                if (obs[k].rep == 0 && !held[k]) v.insert(obs[k].value);
            return v.size();
        };
        // The count is tested before each step, so giving back stops as soon as two distinct
        // values are there. With first-replicate values 1, 1, 2 all held, the counts go 0, 1, 1, 2
        // and all three return, the duplicate too. A gene whose first replicate has fewer than two
        // distinct values gets back everything held there.
        for (size_t k = a; k < b && distinct_kept() < 2; k++)
            if (obs[k].rep == 0) held[k] = 0;
        a = b;
    }
    std::vector<ScanCell> cells;
    for (size_t k = 0; k < n; k++)
        if (held[k]) cells.push_back(obs[k]);
    return cells;
}

} // namespace

std::vector<ScanCell> ScanHoldout_draw(const Table *t, double share, unsigned long seed)
{
    REQUIRE(t != nullptr && t->nr >= 3 && t->nc >= 2);
    REQUIRE(share > 0.0 && share < 1.0);
    const std::vector<ScanCell> obs = observed_cells(t);
    // llround takes halves away from zero: a share of 0.1 gives 2 of 24 cells (2.4), and 0 of 4
    // cells (0.4). With m = 0 the draw is skipped and the result is empty, which the caller must
    // expect.
    size_t n = obs.size(), m = static_cast<size_t>(std::llround(share * static_cast<double>(n)));
    std::vector<char> held(n, 0);
    if (m > 0) {
        std::vector<size_t> all(n), pick(m);
        for (size_t k = 0; k < n; k++) all[k] = k;
        Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
        gsl_rng_set(r.get(), seed);
        gsl_ran_choose(r.get(), pick.data(), m, all.data(), n, sizeof(size_t));
        for (size_t k : pick) held[k] = 1;
    }
    return keep_two_values(obs, &held);
}

size_t ScanHoldout_count_observed(const Table *t)
{
    REQUIRE(t != nullptr && t->nr >= 3 && t->nc >= 2);
    return observed_cells(t).size();
}

std::vector<std::vector<ScanCell>> ScanHoldout_draw_folds(const Table *t, int nfolds, unsigned long seed)
{
    REQUIRE(t != nullptr && t->nr >= 3 && t->nc >= 2);
    const std::vector<ScanCell> obs = observed_cells(t);
    const size_t n = obs.size();
    REQUIRE(nfolds >= 2 && static_cast<size_t>(nfolds) <= n);
    std::vector<size_t> order(n);
    for (size_t k = 0; k < n; k++) order[k] = k;
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), seed);
    gsl_ran_shuffle(r.get(), order.data(), n, sizeof(size_t));
    std::vector<int> fold(n);
    // The position in the shuffled order, not in the file, decides the fold. With n = 7 and nfolds
    // = 3, positions 0 to 6 go to folds 0 1 2 0 1 2 0, giving sizes 3, 2 and 2 before any cell is
    // given back.
    for (size_t k = 0; k < n; k++) fold[order[k]] = static_cast<int>(k % static_cast<size_t>(nfolds));
    std::vector<std::vector<ScanCell>> folds(static_cast<size_t>(nfolds));
    for (int f = 0; f < nfolds; f++) {
        // Each fold starts from a fresh mask, so what one fold gives back does not change another.
        // A fold can come out smaller than its share, or even empty.
        std::vector<char> held(n, 0);
        for (size_t k = 0; k < n; k++) held[k] = fold[k] == f ? 1 : 0;
        folds[static_cast<size_t>(f)] = keep_two_values(obs, &held);
    }
    return folds;
}

void ScanHoldout_write_fold_cells(FILE *fp, const Table *t, const std::vector<std::vector<ScanCell>> &folds)
{
    REQUIRE(fp != nullptr && t != nullptr);
    fputs("gene\treplicate\ttime\tvalue\tfold\n", fp);
    for (size_t f = 0; f < folds.size(); f++)
        for (const ScanCell &c : folds[f])
            fprintf(fp, "%s\t%s\t%d\t%s\t%zu\n", cell_text(t, c.row, 0).c_str(), cell_text(t, 0, c.col).c_str(),
                    c.time, cell_text(t, c.row, c.col).c_str(), f + 1);
}

void ScanHoldout_write_data(FILE *fp, const Table *t, const std::vector<ScanCell> &cells)
{
    REQUIRE(fp != nullptr && t != nullptr);
    // q walks cells in step with the table, so cells must be in file order without duplicates. A
    // cell out of order would never be matched and q would stop there, which the closing check
    // catches. Other cells are copied byte for byte, untrimmed.
    size_t q = 0;
    for (int i = 0; i < t->nr; i++) {
        for (int j = 0; j < t->nc; j++) {
            if (j > 0) fputc('\t', fp);
            if (q < cells.size() && cells[q].row == i && cells[q].col == j) {
                fputs("NA", fp);
                q++;
            } else {
                const Str *c = Table_get(t, i, j);
                fwrite(Str_get_buff(c), 1, static_cast<size_t>(Str_get_size(c)), fp);
            }
        }
        fputc('\n', fp);
    }
    REQUIRE(q == cells.size());
}

void ScanHoldout_write_cells(FILE *fp, const Table *t, const std::vector<ScanCell> &cells)
{
    REQUIRE(fp != nullptr && t != nullptr);
    fputs("gene\treplicate\ttime\tvalue\n", fp);
    // The value is printed from the table's text and not from c.value, so its digits are those of
    // the data file.
    for (const ScanCell &c : cells)
        fprintf(fp, "%s\t%s\t%d\t%s\n", cell_text(t, c.row, 0).c_str(), cell_text(t, 0, c.col).c_str(), c.time,
                cell_text(t, c.row, c.col).c_str());
}

double ScanHoldout_score(Repli *r, const std::vector<ScanCell> &cells)
{
    REQUIRE(r != nullptr);
    REQUIRE(!cells.empty());
    MdlPrms *mp = Repli_get_mp(r);
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    const Gdiag *R = MdlPrms_get_obs_noise(mp);
    const size_t K = static_cast<size_t>(Repli_get_sdim(r));
    // One projection serves all replicates, since the model stays the same throughout. Within a
    // replicate the order is fixed: load, filter, smoother, then scoring, which reads smth_exp and
    // smth_var and so must come before Stat_set_zero.
    GeneProducts_project(r->gp, mp);
    double sum = 0.0;
    std::vector<double> Vh(K);
    for (int m = 0; m < Repli_get_ntsd(r); m++) {
        Stat *X = r->Xrep[m];
        GeneProducts_load(r->gp, m, X);
        Kalman_Filter_projected(X, Repli_get_Y(r, m), mp);
        Kalman_Smoother(X, mp);
        for (const ScanCell &c : cells) {
            if (c.rep != m) continue;
            REQUIRE(c.gene < Repli_get_nobj(r) && c.time >= 1 && c.time <= Repli_get_ntp(r));
            // Rows of a GSL matrix lie tda doubles apart, which can be more than the number of
            // columns, so the row is found with tda.
            const double *h = H->data + static_cast<size_t>(c.gene) * H->tda;
            const Gvec *x = X->smth_exp[c.time];
            const Gmat *V = X->smth_var[c.time];
            // The variance starts at the observation noise and gains h'Vh from the uncertainty of
            // the state. With K = 1, h = 2, V = 0.25 and noise 0.5 it becomes 0.5 + 2 * 0.25 * 2 =
            // 1.5.
            double mean = 0.0, var = gsl_vector_get(R, static_cast<size_t>(c.gene));
            for (size_t a = 0; a < K; a++) {
                mean += h[a] * gsl_vector_get(x, a);
                double t = 0.0;
                for (size_t b = 0; b < K; b++) t += gsl_matrix_get(V, a, b) * h[b];
                var += h[a] * t;
            }
            double e = c.value - mean;
            // A variance that is not positive makes this term, and with it the mean, not finite.
            // ScanFolders_finish_value tests for that when it gathers the folds.
            sum += -0.5 * (std::log(2.0 * M_PI * var) + e * e / var);
        }
        Stat_set_zero(X);
    }
    return sum / static_cast<double>(cells.size());
}
