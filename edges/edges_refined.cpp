/*
 * Merges two orderings of gene pairs into one. Edges_rank yields the lagged list and a screen of
 * candidates for each target; EdgesRefined_importances fits trees for each target and fills a flat
 * array with screen->m slots per target; EdgesRefined_order adds the two ranks and cuts the list.
 * The screen and the importances share one layout, so slot r * M + k means the same pair in both.
 * Targets can be split into shares by first and step, and since foreign slots stay 0, the arrays
 * of complementary shares can be added.
 */
#include "edges/edges_refined.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>
#include <unordered_map>

#include "numeric/thread_pool.h"
#include "util/util.h"

void EdgesRefined_importances(const EdgeData *e, const EdgesScreen *screen, const EdgesTrees *t, int first, int step,
                              std::vector<double> *importance, const EdgesOpts *o)
{
    REQUIRE(e != nullptr && screen != nullptr && t != nullptr && importance != nullptr);
    REQUIRE(step >= 1 && first >= 0 && first < step && screen->m >= 1);
    const size_t M = static_cast<size_t>(screen->m);
    importance->assign(static_cast<size_t>(e->nobj) * M, 0.0);
    /* this share's targets, one item each: each target writes only its own slots */
    std::vector<int> mine;
    // With nobj 5, step 2 and first 1, this share holds targets 1 and 3.
    for (int r = first; r < e->nobj; r += step) mine.push_back(r);
    /* a target's trees cost about what a grain of genes' products does: every thread from two targets on */
    const int weight = static_cast<int>(std::min<long>(INT_MAX, static_cast<long>(mine.size()) * THREAD_POOL_GRAIN));
    std::mutex progress_lock; /* one call of on_targets at a time */
    long targets_done = 0;
    ThreadPool_for_items(weight, static_cast<int>(mine.size()), [&](int k) {
        // k counts within this share and r is the gene. The array was sized before the threads
        // start and is not resized, so the row pointers stay valid; slots past ncand[r] stay 0.
        const size_t r = static_cast<size_t>(mine[static_cast<size_t>(k)]);
        EdgesTrees_importance(e, static_cast<int>(r), screen->cand.data() + r * M, screen->ncand[r], t,
                              importance->data() + r * M);
        if (o != nullptr && o->on_targets != nullptr) {
            // The count is raised under the same lock as the call, so the hook sees 1, 2, 3 and so
            // on, although targets finish in no fixed order.
            std::lock_guard<std::mutex> hold(progress_lock);
            o->on_targets(EDGES_STAGE_TREES, ++targets_done, static_cast<long>(mine.size()), o->targets_ctx);
        }
    });
}

std::vector<Edge> EdgesRefined_order(const EdgeData *e, const EdgesOpts *o, char *const *names,
                                     const std::vector<Edge> &lagged, const EdgesScreen *screen,
                                     const std::vector<double> &importance)
{
    REQUIRE(e != nullptr && o != nullptr && names != nullptr && screen != nullptr);
    const size_t N = static_cast<size_t>(e->nobj), M = static_cast<size_t>(screen->m);
    REQUIRE(importance.size() == N * M && screen->cand.size() == N * M);
    // Source is below N, so each pair has its own number: with N = 100, target 2 and source 7 give
    // 207.
    auto key = [N](const Edge &ed) { return static_cast<size_t>(ed.target) * N + static_cast<size_t>(ed.source); };
    /* the lagged places of the pairs the lagged ranking kept */
    std::unordered_map<size_t, long> place;
    // The index in lagged serves as the rank, so the list must be in lagged order and must not
    // have been filtered for consistency.
    for (size_t k = 0; k < lagged.size(); k++) place[key(lagged[k])] = static_cast<long>(k) + 1;
    /* every candidate with its importance */
    std::vector<Edge> cand;
    for (size_t r = 0; r < N; r++)
        for (size_t k = 0; k < static_cast<size_t>(screen->ncand[r]); k++) {
            Edge ed = screen->cand[r * M + k];
            ed.importance = importance[r * M + k];
            cand.push_back(ed);
        }
    const long C = static_cast<long>(cand.size());
    /* the lagged rank of a candidate the lagged ranking did not keep: one more than the pairs of
     * larger |evidence|, counted in one more pass over every pair */
    std::vector<double> level;
    for (const Edge &ed : cand)
        if (place.find(key(ed)) == place.end()) level.push_back(std::fabs(ed.evidence));
    std::vector<long> lrank(cand.size(), 0);
    // The extra pass over the pairs is skipped when the lagged list already holds every candidate.
    if (!level.empty()) {
        // std::unique removes only neighbouring equals, so the sort must come first. The result is
        // the distinct levels, largest first.
        std::sort(level.begin(), level.end(), [](double a, double b) { return a > b; });
        level.erase(std::unique(level.begin(), level.end()), level.end());
        std::vector<long> above;
        Edges_count_above(e, level, &above, o);
        std::vector<long> upto(level.size()); /* pairs above level[k] */
        long s = 0;
        // Counts of {4, 3} become {4, 7}: seven pairs lie above the second level, so a candidate
        // at that level gets lagged rank 8.
        for (size_t k = 0; k < level.size(); k++) upto[k] = (s += above[k]);
        for (size_t q = 0; q < cand.size(); q++) {
            if (place.find(key(cand[q])) != place.end()) continue;
            const double v = std::fabs(cand[q].evidence);
            // The search uses the same descending order as the sort. v itself is among the levels,
            // so k is in range. Candidates of equal |evidence| share a rank here.
            const size_t k = static_cast<size_t>(
                std::lower_bound(level.begin(), level.end(), v, [](double l, double x) { return l > x; }) - level.begin());
            lrank[q] = upto[k] + 1;
        }
    }
    for (size_t q = 0; q < cand.size(); q++) {
        auto it = place.find(key(cand[q]));
        if (it != place.end()) lrank[q] = it->second;
    }
    /* the refined rank: one more than the candidates of larger importance */
    std::vector<double> imp;
    // Sorting and searching need comparable values, so no importance may be NaN.
    for (const Edge &ed : cand) imp.push_back(ed.importance);
    std::sort(imp.begin(), imp.end(), [](double a, double b) { return a > b; });
    struct Entry {
        Edge ed;
        long sum, lag;
    };
    std::vector<Entry> all;
    std::unordered_map<size_t, bool> is_cand;
    for (size_t q = 0; q < cand.size(); q++) {
        // Equal importances share a rank: for 0.6, 0.4, 0.4, 0 the ranks are 1, 2, 2, 4. None
        // exceeds C, so every candidate stays ahead of the C + 1 given to outsiders.
        const long rr = static_cast<long>(std::lower_bound(imp.begin(), imp.end(), cand[q].importance,
                                                           [](double a, double b) { return a > b; }) - imp.begin()) + 1;
        all.push_back({cand[q], lrank[q] + rr, lrank[q]});
        is_cand[key(cand[q])] = true;
    }
    for (size_t k = 0; k < lagged.size(); k++)
        if (is_cand.find(key(lagged[k])) == is_cand.end()) {
            // NAN marks a pair the trees were not given, as distinct from a candidate with
            // importance 0.
            Edge ed = lagged[k];
            ed.importance = NAN;
            // With C = 40, an outsider at lagged place 3 sums to 3 + 41 = 44 and falls behind a
            // candidate at lagged place 30 with refined rank 2, which sums to 32.
            all.push_back({ed, static_cast<long>(k) + 1 + C + 1, static_cast<long>(k) + 1});
        }
    std::sort(all.begin(), all.end(), [names](const Entry &x, const Entry &y) {
        if (x.sum != y.sum) return x.sum < y.sum;
        if (x.lag != y.lag) return x.lag < y.lag;
        // Reached when both sum and lagged rank agree, as can happen for candidates sharing a rank
        // from the extra pass.
        return Edges_lagged_before(x.ed, y.ed, names);
    });
    std::vector<Edge> out;
    const size_t K = static_cast<size_t>(Edges_kept_at_most(o->top, e->nobj));
    for (const Entry &x : all) {
        if (out.size() == K) break;
        // The filter comes before the count, so later consistent pairs move up: with K = 2 and A,
        // B, C of which A is not consistent, B gets rank 1 and C rank 2.
        if (o->consistent && x.ed.consistent != TRUE) continue;
        out.push_back(x.ed);
        out.back().rank = static_cast<long>(out.size());
    }
    return out;
}

std::vector<Edge> EdgesRefined_rank(const EdgeData *e, const EdgesOpts *o, const EdgesTrees *t, char *const *names)
{
    REQUIRE(e != nullptr && o != nullptr && t != nullptr && names != nullptr && t->candidates >= 1);
    // The lagged places must count every pair, so consistency is switched off in a copy;
    // EdgesRefined_order gets the original o and filters at the end.
    EdgesOpts all = *o;
    all.consistent = false;
    EdgesScreen screen;
    // The screen's width must be set before Edges_rank, which fills in the candidates.
    screen.m = t->candidates;
    const std::vector<Edge> lagged = Edges_rank(e, &all, names, &screen);
    std::vector<double> importance;
    EdgesRefined_importances(e, &screen, t, 0, 1, &importance, o);
    return EdgesRefined_order(e, o, names, lagged, &screen, importance);
}
