/*
 * Measures how much each candidate regulator helps to predict one target's level, by training
 * boosted trees and sharing out their gain. Rows are built from the transitions, handed to XGBoost
 * with the target's mean as the starting prediction, and the gains are scaled to sum to 1 over the
 * candidates. A call writes only to the caller's slots and its own handles, so several targets can
 * be fitted at once.
 */
#include "edges/edges_trees.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <xgboost/c_api.h>

#include "util/util.h"

namespace {

/* Stops the program with XGBoost's message when a call failed (a fault of the program, never of
 * the data: every input was checked before). */
void trees_check(int rc, const char *what)
{
    if (rc == 0) return;
    // XGBoost keeps its last error per thread, so the message must be fetched on the thread whose
    // call failed.
    fprintf(stderr, "XGBoost failed in %s: %s\n", what, XGBGetLastError());
    util_exit_failure();
}

std::string trees_real(double v)
{
    char buf[64];
    // Seventeen significant digits bring a double back exactly; std::to_string would print
    // 0.0000001 as 0.000000.
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

} // namespace

void EdgesTrees_importance(const EdgeData *e, int r, const Edge *cand, int ncand, const EdgesTrees *t,
                           double *importance)
{
    REQUIRE(e != nullptr && t != nullptr && r >= 0 && r < e->nobj && ncand >= 0);
    REQUIRE(ncand == 0 || (cand != nullptr && importance != nullptr));
    REQUIRE(t->trees >= 1 && t->depth >= 1 && t->eta > 0 && t->eta <= 1);
    REQUIRE(t->subsample > 0 && t->subsample <= 1 && t->colsample > 0 && t->colsample <= 1);
    // The slots are cleared before the early returns, so no candidates, too few rows or no useful
    // split all leave zeros.
    for (int k = 0; k < ncand; k++) importance[k] = 0.0;
    if (ncand == 0) return;
    const size_t rr = static_cast<size_t>(r), nf = static_cast<size_t>(ncand) + 1;
    /* the rows: the transitions with y_r(t) observed; inputs y_r(t-1), then each candidate's y_c(t-1) */
    std::vector<float> x, y;
    double mean = 0.0;
    for (size_t j = 0; j < static_cast<size_t>(e->m); j++) {
        // A row without its target level has no label and is dropped. A missing input is kept as
        // NAN instead, since XGBoost can split around missing values.
        if (gsl_matrix_get(e->MA, rr, j) == 0.0) continue;
        for (size_t k = 0; k < nf; k++) {
            // Column 0 is the target's own past, so candidate k - 1 sits in column k.
            const size_t g = k == 0 ? rr : static_cast<size_t>(cand[k - 1].source);
            x.push_back(gsl_matrix_get(e->MB, g, j) > 0.0 ? static_cast<float>(gsl_matrix_get(e->B, g, j)) : NAN);
        }
        y.push_back(static_cast<float>(gsl_matrix_get(e->A, rr, j)));
        mean += gsl_matrix_get(e->A, rr, j);
    }
    // A single row offers nothing to split.
    if (y.size() < 2) return;
    mean /= static_cast<double>(y.size());
    DMatrixHandle d = nullptr;
    // x holds nf values per row, row after row, and the NAN argument names the same missing marker
    // as was stored above.
    trees_check(XGDMatrixCreateFromMat(x.data(), y.size(), nf, NAN, &d), "XGDMatrixCreateFromMat");
    trees_check(XGDMatrixSetFloatInfo(d, "label", y.data(), y.size()), "XGDMatrixSetFloatInfo");
    BoosterHandle b = nullptr;
    trees_check(XGBoosterCreate(&d, 1, &b), "XGBoosterCreate");
    // One thread per booster, as the thread pool already spreads the targets. The seed depends on
    // the target alone, so its row and column sampling does not change with the thread or share
    // that fits it.
    const std::pair<const char *, std::string> params[] = {
        {"nthread", "1"},
        {"verbosity", "0"},
        {"seed", std::to_string(r + 1)},
        {"objective", "reg:squarederror"},
        {"tree_method", "exact"},
        {"base_score", trees_real(mean)},
        {"max_depth", std::to_string(t->depth)},
        {"eta", trees_real(t->eta)},
        {"subsample", trees_real(t->subsample)},
        {"colsample_bytree", trees_real(t->colsample)},
    };
    for (const auto &p : params) trees_check(XGBoosterSetParam(b, p.first, p.second.c_str()), "XGBoosterSetParam");
    for (int it = 0; it < t->trees; it++) trees_check(XGBoosterUpdateOneIter(b, it, d), "XGBoosterUpdateOneIter");
    bst_ulong nnames = 0, dim = 0;
    const char **fnames = nullptr;
    const bst_ulong *shape = nullptr;
    const float *scores = nullptr;
    // Total gain adds up all splits on a feature, and features without a split are not listed. The
    // returned arrays belong to XGBoost and must be read before the booster is freed.
    trees_check(XGBoosterFeatureScore(b, "{\"importance_type\": \"total_gain\"}", &nnames, &fnames, &dim, &shape, &scores),
                "XGBoosterFeatureScore");
    /* the features split on, named f0, f1, ... by their column */
    double sum = 0.0;
    for (bst_ulong q = 0; q < nnames; q++) {
        const int k = atoi(fnames[q] + 1);
        // "f3" goes to importance[2]. f0, the target's own past, is left out of both the slots and
        // the sum.
        if (fnames[q][0] != 'f' || k < 1 || k > ncand || !(scores[q] > 0)) continue;
        importance[k - 1] = scores[q];
        sum += scores[q];
    }
    // Gains of 50 for f0, 6 for f1 and 2 for f2 give 0.75 and 0.25. With no gain at all the
    // division is skipped and the zeros stay.
    if (sum > 0)
        for (int k = 0; k < ncand; k++) importance[k] /= sum;
    trees_check(XGBoosterFree(b), "XGBoosterFree");
    trees_check(XGDMatrixFree(d), "XGDMatrixFree");
}
