/*
 * Measures how far the genes lie from 0 by visiting the observed cells twice: the first pass
 * gathers each gene's sum and count, the second its squared deviations from the finished mean. The
 * ratios of the genes that have cells are then sorted for their median.
 */
#include "tsdat/centring.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/util.h"

namespace {

/* Calls f(i, y) for every observed cell y of gene i, column by column. */
template <typename F> void TSdatA_each_observed(const TSdatA *Ys, F f)
{
    const size_t N = static_cast<size_t>(TSdatA_get_nobj(Ys));
    std::vector<char> missing(N, 0);
    for (int m = 0; m < TSdatA_get_ntsd(Ys); m++) {
        const TSdat *Y = TSdatA_get(Ys, m);
        for (int k = 0; k < TSdat_get_notp(Y); k++) {
            const int m0 = Y->nmiss > 0 ? Y->miss_ptr[k] : 0, m1 = Y->nmiss > 0 ? Y->miss_ptr[k + 1] : 0;
            for (int p = m0; p < m1; p++) missing[static_cast<size_t>(Y->miss_obj[p])] = 1;
            for (size_t i = 0; i < N; i++)
                if (!missing[i]) f(i, gsl_matrix_get(Y->mat, i, static_cast<size_t>(k)));
            // Undoing only this column's marks leaves the buffer all zero for the next column
            // without refilling it.
            for (int p = m0; p < m1; p++) missing[static_cast<size_t>(Y->miss_obj[p])] = 0;
        }
    }
}

} // namespace

double TSdatA_centring(const TSdatA *Ys)
{
    REQUIRE(Ys != nullptr);
    const size_t N = static_cast<size_t>(TSdatA_get_nobj(Ys));
    std::vector<double> sum(N, 0.0), cnt(N, 0.0), ss(N, 0.0);
    TSdatA_each_observed(Ys, [&](size_t i, double y) { sum[i] += y, cnt[i]++; });
    TSdatA_each_observed(Ys, [&](size_t i, double y) {
        // No division by zero here: a gene is visited only if the first pass counted it.
        const double d = y - sum[i] / cnt[i];
        ss[i] += d * d;
    });
    std::vector<double> ratio;
    for (size_t i = 0; i < N; i++) {
        if (cnt[i] == 0) continue;
        const double mean = sum[i] / cnt[i], sd = std::sqrt(ss[i] / cnt[i]);
        ratio.push_back(sd > 0.0 ? std::fabs(mean) / sd : (mean == 0.0 ? 0.0 : HUGE_VAL));
    }
    if (ratio.empty()) return NAN;
    std::sort(ratio.begin(), ratio.end());
    const size_t h = ratio.size() / 2;
    // Halving before adding keeps two huge ratios from overflowing; ratios 1 and 3 give 0.5 + 1.5
    // = 2.
    return ratio.size() % 2 == 1 ? ratio[h] : ratio[h - 1] / 2 + ratio[h] / 2;
}
