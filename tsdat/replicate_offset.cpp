/*
 * Finds the rows of Psi that follow the difference between two replicates' gene means. The means
 * are taken per replicate, each pair's difference loses its linear trend on the gene's level, and
 * every row is correlated with every such difference, the strongest pair above the limit being
 * kept. NAN marks a gene without a value from the means through to the correlation, which leaves
 * it out of its sums.
 */
#include "tsdat/replicate_offset.h"

#include <cmath>
#include <cstdio>

#include "util/util.h"

namespace {

/* mean[m][i]: gene i's mean over the observed columns of replicate m, NAN where it has none. */
std::vector<std::vector<double>> replicate_means(const TSdatA *Ys)
{
    const int R = TSdatA_get_ntsd(Ys);
    const size_t N = static_cast<size_t>(TSdatA_get_nobj(Ys));
    std::vector<std::vector<double>> mean(static_cast<size_t>(R), std::vector<double>(N, NAN));
    std::vector<char> missing(N, 0);
    for (int m = 0; m < R; m++) {
        const TSdat *Y = TSdatA_get(Ys, m);
        std::vector<double> s(N, 0.0), c(N, 0.0);
        for (int k = 0; k < Y->notp; k++) {
            // miss_ptr stays null until a replicate has a missing cell, so nmiss is tested before
            // it is read; m0 to m1 is column k's slice of miss_obj.
            const int m0 = Y->nmiss > 0 ? Y->miss_ptr[k] : 0, m1 = Y->nmiss > 0 ? Y->miss_ptr[k + 1] : 0;
            for (int p = m0; p < m1; p++) missing[static_cast<size_t>(Y->miss_obj[p])] = 1;
            for (size_t i = 0; i < N; i++)
                if (!missing[i]) s[i] += gsl_matrix_get(Y->mat, i, static_cast<size_t>(k)), c[i]++;
            for (int p = m0; p < m1; p++) missing[static_cast<size_t>(Y->miss_obj[p])] = 0;
        }
        for (size_t i = 0; i < N; i++)
            if (c[i] > 0) mean[static_cast<size_t>(m)][i] = s[i] / c[i];
    }
    return mean;
}

/* d less its least-squares line on level (both over the genes where d is a number): the part of
 * a difference that goes with the gene's level (replicates that differ in scale, on data not
 * centred) is taken out, so that a module of the levels is not called an offset. */
void difference_without_level(const std::vector<double> &level, std::vector<double> *d)
{
    double n = 0, ml = 0, md = 0;
    for (size_t i = 0; i < d->size(); i++)
        if (!std::isnan((*d)[i])) n++, ml += level[i], md += (*d)[i];
    // A line through two points fits them exactly and would leave nothing of the difference, so d
    // stays as it is below three genes.
    if (n < 3) return;
    ml /= n, md /= n;
    double sll = 0, sld = 0;
    for (size_t i = 0; i < d->size(); i++) {
        if (std::isnan((*d)[i])) continue;
        sll += (level[i] - ml) * (level[i] - ml), sld += (level[i] - ml) * ((*d)[i] - md);
    }
    // Equal levels for all genes give no slope to fit; 0 then leaves d unchanged.
    const double b = sll > 0 ? sld / sll : 0.0;
    // Only the slope goes, the mean of d stays. Levels 1, 2, 3 with d 2, 4, 9 give b = 7 / 2 = 3.5
    // and d becomes 5.5, 4, 5.5, still with mean 5.
    for (size_t i = 0; i < d->size(); i++)
        if (!std::isnan((*d)[i])) (*d)[i] -= b * (level[i] - ml);
}

} // namespace

double ReplicateOffset_correlation(const Gmat *Psi, int k, const std::vector<double> &d)
{
    REQUIRE(Psi != nullptr);
    REQUIRE(0 <= k && static_cast<size_t>(k) < Psi->size1 && d.size() == Psi->size2);
    const size_t row = static_cast<size_t>(k);
    double n = 0, mx = 0, my = 0;
    for (size_t i = 0; i < d.size(); i++)
        if (!std::isnan(d[i])) n++, mx += gsl_matrix_get(Psi, row, i), my += d[i];
    if (n < 3) return NAN;
    mx /= n, my /= n;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < d.size(); i++) {
        // The same genes must be skipped as in the first loop, or the means would not belong to
        // these sums.
        if (std::isnan(d[i])) continue;
        const double x = gsl_matrix_get(Psi, row, i) - mx, y = d[i] - my;
        sxy += x * y, sxx += x * x, syy += y * y;
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : NAN;
}

std::vector<ReplicateOffset> ReplicateOffset_find(const TSdatA *Ys, const Gmat *Psi)
{
    REQUIRE(Ys != nullptr && Psi != nullptr);
    const int R = TSdatA_get_ntsd(Ys), N = TSdatA_get_nobj(Ys);
    REQUIRE(Psi->size2 == static_cast<size_t>(N));
    std::vector<ReplicateOffset> found;
    if (R < 2 || N < REPLICATE_OFFSET_MIN_GENES) return found;
    const std::vector<std::vector<double>> mean = replicate_means(Ys);
    /* each gene's level: its mean over the replicates' means */
    std::vector<double> level(static_cast<size_t>(N), NAN);
    // Each replicate weighs the same whatever its number of columns: means 2 and 4 give level 3
    // even if one comes from ten columns and the other from two.
    for (size_t i = 0; i < level.size(); i++) {
        double s = 0;
        int c = 0;
        for (int m = 0; m < R; m++)
            if (!std::isnan(mean[static_cast<size_t>(m)][i])) s += mean[static_cast<size_t>(m)][i], c++;
        if (c > 0) level[i] = s / c;
    }
    /* the differences of every pair of replicates, once */
    std::vector<std::vector<double>> diff;
    std::vector<std::pair<int, int>> pair;
    for (int a = 0; a < R; a++)
        for (int b = a + 1; b < R; b++) {
            std::vector<double> d(static_cast<size_t>(N));
            // A gene unobserved in either replicate gets NAN here by arithmetic, so wherever d is
            // a number the level is one too, as the trend fit needs.
            for (size_t i = 0; i < d.size(); i++) d[i] = mean[static_cast<size_t>(a)][i] - mean[static_cast<size_t>(b)][i];
            difference_without_level(level, &d);
            // diff and pair grow together, so pair[p] names the replicates of diff[p]; three
            // replicates give (0,1), (0,2), (1,2).
            diff.push_back(std::move(d)), pair.emplace_back(a, b);
        }
    for (size_t k = 0; k < Psi->size1; k++) {
        ReplicateOffset o{static_cast<int>(k), -1, -1, 0.0};
        for (size_t p = 0; p < diff.size(); p++) {
            const double r = std::fabs(ReplicateOffset_correlation(Psi, static_cast<int>(k), diff[p]));
            // A NAN correlation fails both comparisons and is passed over. With 0.85, -0.92 and
            // 0.90 in turn, the second pair is kept with r = 0.92; a tie keeps the earlier pair.
            if (r > REPLICATE_OFFSET_LIMIT && r > o.r) o.a = pair[p].first, o.b = pair[p].second, o.r = r;
        }
        if (o.a >= 0) found.push_back(o);
    }
    return found;
}

std::string ReplicateOffset_text(const ReplicateOffset &o, const std::vector<std::string> &labels)
{
    REQUIRE(0 <= o.module && 0 <= o.a && o.a < o.b);
    // b is the larger index, so testing it covers a as well, and the text never mixes a label with
    // a number.
    const bool named = static_cast<size_t>(o.b) < labels.size();
    const std::string a = named ? labels[static_cast<size_t>(o.a)] : std::to_string(o.a + 1),
                      b = named ? labels[static_cast<size_t>(o.b)] : std::to_string(o.b + 1);
    char r[32];
    snprintf(r, sizeof r, "%.2f", o.r);
    return "module " + std::to_string(o.module + 1) + " follows the offset between replicates " + a + " and " + b +
           " (its coefficients correlate " + r + " with the genes' differences between their means); consider KORVEL-PREP --center-replicates.";
}
