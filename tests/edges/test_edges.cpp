/* The gene-edge scores against explicit least-squares regressions on the transitions of the data
 * file (gaps and missing cells included), their replicate-subset columns against the score
 * recomputed on each subset, the masked sums against the plain ones, the kept edges against the
 * full ranking, and the same edges on any number of threads. */
#include "edges/edges.h"
#include "edges/edges_refined.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "numeric/thread_pool.h"
#include "tests/common/testutil.h"
#include "util/own.h"
#include "util/util.h"

namespace {

/* A data file of n genes over nrep replicates of T points, a few points left out (gaps) and, with
 * missing, a few cells NA; gene g follows gene g-1 one point later, so there are edges to find. */
std::string data_text(int n, int nrep, int T, bool missing, unsigned long seed)
{
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), seed);
    std::vector<std::pair<int, int>> cols; /* replicate, time */
    for (int k = 0; k < nrep; k++)
        for (int t = 1; t <= T; t++)
            if (!(k == 1 && t == 3) && !(k == nrep - 1 && t == T - 1)) cols.push_back({k, t});
    std::string text = "replicate", times = "time";
    for (auto c : cols) {
        text += "\trep" + std::to_string(c.first + 1);
        times += "\t" + std::to_string(c.second);
    }
    text += "\n" + times + "\n";
    std::vector<std::vector<double>> y(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(nrep * (T + 1))));
    for (int k = 0; k < nrep; k++)
        for (int t = 1; t <= T; t++)
            for (int g = 0; g < n; g++) {
                double prev = t > 1 ? y[static_cast<size_t>(g)][static_cast<size_t>(k * (T + 1) + t - 1)] : 0.0;
                double drive = g > 0 && t > 1 ? y[static_cast<size_t>(g - 1)][static_cast<size_t>(k * (T + 1) + t - 1)] : 0.0;
                y[static_cast<size_t>(g)][static_cast<size_t>(k * (T + 1) + t)] =
                    0.5 * prev + 0.8 * drive + gsl_rng_uniform(r.get()) - 0.5;
            }
    for (int g = 0; g < n; g++) {
        text += "g" + std::to_string(g + 1);
        for (auto c : cols) {
            bool na = missing && gsl_rng_uniform(r.get()) < 0.1;
            char buf[64];
            snprintf(buf, sizeof buf, "%.17g", y[static_cast<size_t>(g)][static_cast<size_t>(c.first * (T + 1) + c.second)]);
            text += "\t" + (na ? std::string("NA") : std::string(buf));
        }
        text += "\n";
    }
    return text;
}

/* The transitions of the file as the test reads them: per replicate, the values of each gene at
 * consecutive observed points (NAN where missing). */
struct Transition {
    int rep;
    std::vector<double> before, after;
};

std::vector<Transition> transitions_of(const TSdatA *Ys)
{
    std::vector<Transition> v;
    for (int k = 0; k < TSdatA_get_ntsd(Ys); k++) {
        const TSdat *Y = TSdatA_get(Ys, k);
        for (int t = 2; t <= TSdat_get_ntp(Y); t++) {
            int a = TSdat_get_time_index(Y, t), b = TSdat_get_time_index(Y, t - 1);
            if (a < 0 || b < 0) continue;
            Transition tr{k, {}, {}};
            for (int g = 0; g < TSdat_get_nobj(Y); g++) {
                tr.before.push_back(TSdat_is_missing(Y, g, b) == TRUE ? NAN : TSdat_get_elm2(Y, g, b));
                tr.after.push_back(TSdat_is_missing(Y, g, a) == TRUE ? NAN : TSdat_get_elm2(Y, g, a));
            }
            v.push_back(tr);
        }
    }
    return v;
}

/* The residuals of the least-squares regression of y on an intercept and x. */
std::vector<double> residuals(const std::vector<double> &y, const std::vector<double> &x)
{
    double n = static_cast<double>(y.size()), mx = 0, my = 0, sxx = 0, sxy = 0;
    for (size_t k = 0; k < y.size(); k++) mx += x[k] / n, my += y[k] / n;
    for (size_t k = 0; k < y.size(); k++) sxx += (x[k] - mx) * (x[k] - mx), sxy += (x[k] - mx) * (y[k] - my);
    std::vector<double> e(y.size());
    for (size_t k = 0; k < y.size(); k++) e[k] = y[k] - my - sxy / sxx * (x[k] - mx);
    return e;
}

/* The score of c on r over the transitions of the replicates in reps, from the two regressions:
 * y_r(t) and y_c(t-1), each on y_r(t-1); *n the transitions with the three cells observed. */
double regression_score(const std::vector<Transition> &tr, int c, int r, unsigned long reps, int *n)
{
    std::vector<double> a, b, z;
    for (const Transition &t : tr) {
        const size_t cc = static_cast<size_t>(c), rr = static_cast<size_t>(r);
        if (!(reps & (1UL << t.rep)) || std::isnan(t.after[rr]) || std::isnan(t.before[rr]) || std::isnan(t.before[cc]))
            continue;
        a.push_back(t.after[rr]);
        z.push_back(t.before[rr]);
        b.push_back(t.before[cc]);
    }
    *n = static_cast<int>(a.size());
    std::vector<double> ea = residuals(a, z), eb = residuals(b, z);
    double ab = 0, aa = 0, bb = 0;
    for (size_t k = 0; k < ea.size(); k++) ab += ea[k] * eb[k], aa += ea[k] * ea[k], bb += eb[k] * eb[k];
    return ab / std::sqrt(aa * bb);
}

struct Data {
    TempDir dir;
    Own<TSdatA> Ys;
    Own<EdgeData> e;
    explicit Data(const std::string &text)
    {
        write_file(dir.file("data.txt"), text);
        Ys.reset(TSdatA_read(dir.file("data.txt").c_str()));
        std::string why;
        e.reset(EdgeData_new(Ys.get(), &why));
        EXPECT_TRUE(e != nullptr) << why;
    }
    std::vector<Edge> rank(long top, bool consistent = false, bool masked = false)
    {
        EdgesOpts o{top, consistent, masked};
        return Edges_rank(e.get(), &o, TSdatA_get_names(Ys.get()));
    }
};

TEST(EdgesRank, ScoresAndSubsetsEqualExplicitRegressionsWithGapsAndMissingCells)
{
    struct Case {
        int nrep;
        bool missing;
    } cases[] = {{1, false}, {2, false}, {3, false}, {3, true}, {4, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.nrep) + (c.missing ? " replicates, missing cells" : " replicates"));
        Data d(data_text(7, c.nrep, 9, c.missing, 5));
        const std::vector<Transition> tr = transitions_of(d.Ys.get());
        EXPECT_EQ(d.e->m, static_cast<int>(tr.size()));
        const unsigned long all = (1UL << c.nrep) - 1;
        std::vector<Edge> edges = d.rank(1000);
        EXPECT_EQ(edges.size(), 42u) << "every ordered pair of 7 genes";
        for (const Edge &ed : edges) {
            int n = 0;
            double want = regression_score(tr, ed.source, ed.target, all, &n);
            EXPECT_NEAR(ed.score, want, 1e-12) << ed.source << " -> " << ed.target;
            EXPECT_EQ(ed.n, n);
            if (c.nrep == 1) {
                EXPECT_TRUE(std::isnan(ed.smin) && ed.consistent == -1);
                continue;
            }
            double lo = INFINITY, hi = -INFINITY;
            bool same_sign = true;
            for (unsigned long s : Edges_subsets(c.nrep)) {
                double v = regression_score(tr, ed.source, ed.target, s, &n);
                lo = std::min(lo, v), hi = std::max(hi, v);
                same_sign = same_sign && (v > 0) == (ed.score > 0);
            }
            EXPECT_NEAR(ed.smin, lo, 1e-12);
            EXPECT_NEAR(ed.smax, hi, 1e-12);
            EXPECT_EQ(ed.consistent, same_sign ? TRUE : FALSE);
        }
        /* the gene after each gene is its strongest target */
        EXPECT_EQ(edges[0].target, edges[0].source + 1);
    }
    EXPECT_EQ(Edges_subsets(2), (std::vector<unsigned long>{1, 2}));
    EXPECT_EQ(Edges_subsets(3), (std::vector<unsigned long>{6, 5, 3}));
}

TEST(EdgesRank, MaskedSumsEqualPlainOnesAndKeptEdgesAreTheHeadOfTheFullRanking)
{
    Data d(data_text(40, 3, 10, false, 8));
    std::vector<Edge> full = d.rank(100000), masked = d.rank(100000, false, true);
    ASSERT_EQ(full.size(), 40u * 39u);
    ASSERT_EQ(masked.size(), full.size());
    for (size_t k = 0; k < full.size(); k++) {
        EXPECT_NEAR(masked[k].score, full[k].score, 1e-12);
        EXPECT_NEAR(masked[k].smin, full[k].smin, 1e-12);
    }
    for (long top : {1L, 7L, 500L}) {
        std::vector<Edge> head = d.rank(top);
        ASSERT_EQ(head.size(), static_cast<size_t>(top));
        for (size_t k = 0; k < head.size(); k++)
            EXPECT_TRUE(head[k].source == full[k].source && head[k].target == full[k].target) << top << " " << k;
        std::vector<Edge> kept = d.rank(top, true), want;
        for (const Edge &ed : full)
            if (ed.consistent == TRUE && want.size() < static_cast<size_t>(top)) want.push_back(ed);
        ASSERT_EQ(kept.size(), want.size());
        for (size_t k = 0; k < kept.size(); k++)
            EXPECT_TRUE(kept[k].source == want[k].source && kept[k].target == want[k].target) << "consistent " << k;
    }
}

TEST(EdgesRank, TheSameBitsOnAnyNumberOfThreads)
{
    Data d(data_text(600, 3, 8, true, 2));
    ThreadPool_set_grain(16);
    std::vector<std::string> files;
    for (int nt : {1, 3, 8}) {
        ThreadPool_set_threads(nt);
        char *buf = nullptr;
        size_t len = 0;
        FILE *fp = open_memstream(&buf, &len);
        Edges_print(fp, d.rank(2000), TSdatA_get_names(d.Ys.get()));
        fclose(fp);
        files.emplace_back(buf, len);
        free(buf);
    }
    ThreadPool_set_threads(1);
    ThreadPool_set_grain(THREAD_POOL_GRAIN);
    EXPECT_GT(files[0].size(), 2000u * 20);
    for (size_t k = 1; k < files.size(); k++) EXPECT_EQ(files[k], files[0]) << "run " << k;
}

/* The text of edges as gene_edges.tsv holds them. */
std::string edges_text(const std::vector<Edge> &edges, char *const *names)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    Edges_print(fp, edges, names);
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

/* text with the cells of gene g NA but every every-th column's. */
std::string with_sparse_gene(const std::string &text, int g, int every)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        lines.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    std::string &row = lines[static_cast<size_t>(g) + 2], out;
    size_t k = 0, start = 0;
    for (size_t q = 0; q <= row.size(); q++)
        if (q == row.size() || row[q] == '\t') {
            std::string cell = row.substr(start, q - start);
            out += (k ? "\t" : "") + (k > 0 && k % static_cast<size_t>(every) != 0 ? std::string("NA") : cell);
            k++, start = q + 1;
        }
    row = out;
    std::string t;
    for (const std::string &l : lines) t += l + "\n";
    return t;
}

TEST(EdgesRank, EvidenceOrdersThePairsAndPairsUnderTheMinimumOfTransitionsAreNotRanked)
{
    /* gene 3 observed at one point in four: its pairs rest on few transitions */
    Data d(with_sparse_gene(data_text(8, 1, 12, false, 3), 3, 4));
    const int nmin = Edges_min_transitions(d.e->m);
    EXPECT_EQ(nmin, EDGES_PAIR_MIN_TRANSITIONS);
    std::vector<Edge> edges = d.rank(1000);
    ASSERT_FALSE(edges.empty());
    size_t kept = 0;
    for (size_t k = 0; k < edges.size(); k++) {
        EXPECT_GE(edges[k].n, nmin) << edges[k].source << " -> " << edges[k].target;
        EXPECT_DOUBLE_EQ(edges[k].evidence, edges[k].score * std::sqrt((edges[k].n - 3) / (1 - edges[k].score * edges[k].score)));
        if (k > 0) {
            EXPECT_GE(std::fabs(edges[k - 1].evidence), std::fabs(edges[k].evidence));
        }
        EXPECT_EQ(edges[k].rank, static_cast<long>(k) + 1);
        kept += edges[k].source == 3 || edges[k].target == 3;
    }
    /* every pair of the other genes is ranked, none of gene 3's (it has at most 2 transitions) */
    EXPECT_EQ(d.e->gene_m[3], 0);
    EXPECT_EQ(kept, 0u);
    EXPECT_EQ(edges.size(), 7u * 6u);
    std::vector<std::string> w = Edges_warnings(d.e.get(), TSdatA_get_names(d.Ys.get()));
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w[0].find("Few transitions: data.txt holds 9 lag-one transitions (1 replicate with 11 steps between grid points, 2 of them broken by the 1 gap of"), std::string::npos) << w[0];
    EXPECT_NE(w[1].find("1 gene has half or less of the 9 transitions of the median gene, from missing cells: \"g4\" (0)"),
              std::string::npos) << w[1];
    /* with enough transitions and no gene short of them, no warning */
    Data full(data_text(8, 3, 12, false, 3));
    EXPECT_TRUE(Edges_warnings(full.e.get(), TSdatA_get_names(full.Ys.get())).empty());
}

TEST(EdgesRefined, TheFirstEdgesAreTheHeadOfTheWholeOrderWhichFollowsTheRankSums)
{
    Data d(data_text(40, 3, 10, true, 4));
    EdgesTrees t;
    t.candidates = 3;
    EdgesOpts all{100000, false, false};
    std::vector<Edge> whole = EdgesRefined_rank(d.e.get(), &all, &t, TSdatA_get_names(d.Ys.get()));
    /* the rule, from the whole lagged ranking: lagged place plus refined place, ties by the lagged place */
    std::vector<Edge> lagged = d.rank(100000);
    ASSERT_GT(lagged.size(), 1500u);
    ASSERT_EQ(whole.size(), lagged.size());
    std::map<std::pair<int, int>, long> lplace;
    for (const Edge &ed : lagged) lplace[{ed.source, ed.target}] = ed.rank;
    std::vector<double> imp;
    for (const Edge &ed : whole)
        if (!std::isnan(ed.importance)) imp.push_back(ed.importance);
    EXPECT_EQ(imp.size(), 40u * 3u);
    double sum = 0;
    for (double v : imp) sum += v;
    EXPECT_NEAR(sum, 40.0, 1e-9) << "the importances of each target sum to 1";
    auto rplace = [&](double v) {
        if (std::isnan(v)) return static_cast<long>(imp.size()) + 1;
        long above = 0;
        for (double u : imp) above += u > v;
        return above + 1;
    };
    for (size_t k = 1; k < whole.size(); k++) {
        const Edge &a = whole[k - 1], &b = whole[k];
        long sa = lplace[{a.source, a.target}] + rplace(a.importance), sb = lplace[{b.source, b.target}] + rplace(b.importance);
        EXPECT_TRUE(sa < sb || (sa == sb && lplace[{a.source, a.target}] < lplace[{b.source, b.target}])) << k;
        EXPECT_EQ(b.rank, static_cast<long>(k) + 1);
    }
    /* few kept edges: candidates beyond the lagged head get their places by counting */
    for (long top : {1L, 30L, 400L}) {
        EdgesOpts o{top, false, false};
        std::vector<Edge> head = EdgesRefined_rank(d.e.get(), &o, &t, TSdatA_get_names(d.Ys.get()));
        std::vector<Edge> want(whole.begin(), whole.begin() + top);
        EXPECT_EQ(edges_text(head, TSdatA_get_names(d.Ys.get())), edges_text(want, TSdatA_get_names(d.Ys.get()))) << top;
    }
}

TEST(EdgesRefined, TheSameBitsOnAnyNumberOfThreads)
{
    Data d(data_text(300, 3, 8, true, 6));
    ThreadPool_set_grain(16);
    EdgesTrees t;
    std::vector<std::string> files;
    for (int nt : {1, 2, 8}) {
        ThreadPool_set_threads(nt);
        EdgesOpts o{3000, false, false};
        files.push_back(edges_text(EdgesRefined_rank(d.e.get(), &o, &t, TSdatA_get_names(d.Ys.get())),
                                   TSdatA_get_names(d.Ys.get())));
    }
    ThreadPool_set_threads(1);
    ThreadPool_set_grain(THREAD_POOL_GRAIN);
    EXPECT_GT(files[0].size(), 3000u * 40);
    for (size_t k = 1; k < files.size(); k++) EXPECT_EQ(files[k], files[0]) << "run " << k;
}

/* The calls of on_targets one run makes, as (stage, done, total); a call while another runs is
 * counted as overlapping. */
struct StageLog {
    std::vector<std::tuple<std::string, long, long>> calls;
    std::atomic<int> inside{0};
    int overlaps = 0;
    static void hear(const char *stage, long done, long total, void *ctx)
    {
        StageLog *l = static_cast<StageLog *>(ctx);
        if (l->inside.fetch_add(1) != 0) l->overlaps++;
        l->calls.emplace_back(stage, done, total);
        l->inside.fetch_sub(1);
    }
    /* the stages in the order they came, each once */
    std::vector<std::string> stages() const
    {
        std::vector<std::string> s;
        for (const auto &c : calls)
            if (s.empty() || s.back() != std::get<0>(c)) s.push_back(std::get<0>(c));
        return s;
    }
};

TEST(EdgesRefined, EveryStageReportsItsTargetsUpToAllOfThemAndTheRankingStaysTheSame)
{
    Data d(data_text(600, 3, 8, true, 5));
    char *const *names = TSdatA_get_names(d.Ys.get());
    EdgesTrees t;
    t.candidates = 3;
    ThreadPool_set_grain(16);
    ThreadPool_set_threads(3);
    struct Case {
        long top;
        std::vector<std::string> stages;
    } cases[] = {
        /* every candidate within the lagged head: no counting pass */
        {1000000, {EDGES_STAGE_SCORE, EDGES_STAGE_TREES}},
        /* one edge kept: the candidates beyond the lagged head are placed by counting */
        {1, {EDGES_STAGE_SCORE, EDGES_STAGE_TREES, EDGES_STAGE_PLACE}},
    };
    for (const Case &c : cases) {
        StageLog log;
        EdgesOpts heard{c.top, false, false};
        heard.on_targets = StageLog::hear;
        heard.targets_ctx = &log;
        EdgesOpts quiet{c.top, false, false};
        EXPECT_EQ(edges_text(EdgesRefined_rank(d.e.get(), &heard, &t, names), names),
                  edges_text(EdgesRefined_rank(d.e.get(), &quiet, &t, names), names)) << c.top;
        EXPECT_EQ(log.stages(), c.stages) << c.top;
        EXPECT_EQ(log.overlaps, 0) << c.top;
        /* within a stage the count climbs to every target */
        for (size_t k = 0; k < log.calls.size(); k++) {
            const auto &[stage, done, total] = log.calls[k];
            EXPECT_EQ(total, 600) << stage;
            const bool first = k == 0 || std::get<0>(log.calls[k - 1]) != stage;
            EXPECT_GT(done, first ? 0 : std::get<1>(log.calls[k - 1])) << stage << " call " << k;
            const bool last = k + 1 == log.calls.size() || std::get<0>(log.calls[k + 1]) != stage;
            if (last) EXPECT_EQ(done, total) << stage;
        }
    }
    /* a share of the targets, as one rank of several fits them: counted out of the share */
    EdgesOpts all{1000000, false, false};
    EdgesScreen screen;
    screen.m = t.candidates;
    Edges_rank(d.e.get(), &all, names, &screen);
    StageLog log;
    all.on_targets = StageLog::hear;
    all.targets_ctx = &log;
    std::vector<double> importance;
    EdgesRefined_importances(d.e.get(), &screen, &t, 1, 3, &importance, &all);
    ASSERT_EQ(log.calls.size(), 200u);
    EXPECT_EQ(log.calls.back(), std::make_tuple(std::string(EDGES_STAGE_TREES), 200L, 200L));
    ThreadPool_set_threads(1);
    ThreadPool_set_grain(THREAD_POOL_GRAIN);
}

TEST(EdgeDataNew, RefusesTooFewTransitionsAndGenesThatDoNotVary)
{
    struct Case {
        std::string text, says;
    } cases[] = {
        {"replicate\tr1\tr1\tr1\tr2\tr2\ntime\t1\t2\t3\t1\t3\ng1\t1\t2\t3\t4\t5\ng2\t2\t1\t0\t1\t2\n",
         "data.txt has 2 lag-one transitions"},
        {"replicate\tr1\tr1\tr1\tr1\tr1\ntime\t1\t2\t3\t4\t5\ng1\t1\t2\t3\t4\t5\ng2\t2\t2\t2\t2\t1\n",
         "gene \"g2\" does not vary over the lag-one transitions (its values at the earlier time points"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir.file("data.txt"), c.text);
        Own<TSdatA> Ys(TSdatA_read(dir.file("data.txt").c_str()));
        std::string why;
        EXPECT_EQ(EdgeData_new(Ys.get(), &why), nullptr);
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

} // namespace
