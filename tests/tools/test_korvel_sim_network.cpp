/* korvel-sim --network end to end: data.txt has the layout of the default mode with one series per
 * replicate, true_edges.tsv a sorted edge list without self-edges whose size follows --density,
 * a seed gives the same bytes again and another seed others, the true edges drive their targets
 * in the data, and options of the other mode or out of range are refused in one line. */
#include <cmath>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"

namespace {

std::vector<std::string> cells_of(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string cell; std::getline(in, cell, sep);) out.push_back(cell);
    return out;
}

/* data.txt: the replicate labels and times of the columns, the gene names and their values. */
struct SimData {
    std::vector<std::string> reps;
    std::vector<int> times;
    std::vector<std::string> genes;
    std::vector<std::vector<double>> values; /* genes x columns */
};

/* Parses data.txt; a cell that is not a whole finite number fails the test. */
SimData sim_data_parse(const std::string &text)
{
    SimData d;
    std::vector<std::string> lines = cells_of(text, '\n');
    if (lines.size() < 2) {
        ADD_FAILURE() << "data.txt has fewer than two lines";
        return d;
    }
    std::vector<std::string> head = cells_of(lines[0], '\t'), time = cells_of(lines[1], '\t');
    EXPECT_EQ(head[0], "replicate");
    EXPECT_EQ(time[0], "time");
    d.reps.assign(head.begin() + 1, head.end());
    for (size_t c = 1; c < time.size(); c++) d.times.push_back(std::atoi(time[c].c_str()));
    for (size_t i = 2; i < lines.size(); i++) {
        std::vector<std::string> c = cells_of(lines[i], '\t');
        d.genes.push_back(c[0]);
        std::vector<double> row;
        for (size_t q = 1; q < c.size(); q++) {
            char *end = nullptr;
            double v = std::strtod(c[q].c_str(), &end);
            EXPECT_TRUE(end != c[q].c_str() && *end == '\0' && std::isfinite(v))
                << "line " << i + 1 << " column " << q + 1 << ": \"" << c[q] << "\"";
            row.push_back(v);
        }
        d.values.push_back(row);
    }
    return d;
}

struct SimEdge {
    int src, dst; /* gene numbers, from 1 */
    double w;
};

/* Parses true_edges.tsv: the header, then lines "G<src> G<dst> weight". */
std::vector<SimEdge> sim_edges_parse(const std::string &text)
{
    std::vector<std::string> lines = cells_of(text, '\n');
    std::vector<SimEdge> out;
    if (lines.empty() || lines[0] != "source\ttarget\tweight") {
        ADD_FAILURE() << "true_edges.tsv does not start with its header";
        return out;
    }
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> c = cells_of(lines[i], '\t');
        bool named = c.size() == 3 && c[0].size() > 1 && c[0][0] == 'G' && c[1].size() > 1 && c[1][0] == 'G';
        EXPECT_TRUE(named) << "line " << i + 1 << ": \"" << lines[i] << "\"";
        if (!named) continue;
        out.push_back({std::atoi(c[0].c_str() + 1), std::atoi(c[1].c_str() + 1), std::strtod(c[2].c_str(), nullptr)});
    }
    return out;
}

RunResult sim_run(const TempDir &d, std::vector<std::string> args)
{
    args.insert(args.begin(), "--network");
    return run_program(program_path("korvel-sim"), d.path(), {}, args);
}

/* Every edge joins two genes of 1..G, distinct, weight of size 0.5..1.5, in increasing order of
 * (source, target). */
void expect_edges_well_formed(const std::vector<SimEdge> &edges, int G)
{
    for (size_t e = 0; e < edges.size(); e++) {
        const SimEdge &x = edges[e];
        EXPECT_TRUE(x.src >= 1 && x.src <= G && x.dst >= 1 && x.dst <= G) << "edge " << e;
        EXPECT_NE(x.src, x.dst) << "edge " << e;
        EXPECT_TRUE(std::fabs(x.w) >= 0.5 && std::fabs(x.w) <= 1.5) << "edge " << e << " weight " << x.w;
        if (e > 0) {
            EXPECT_LT(std::make_pair(edges[e - 1].src, edges[e - 1].dst), std::make_pair(x.src, x.dst)) << "edge " << e;
        }
    }
}

TEST(KorvelSimNetwork, WritesTheLayoutAndEdgesOfItsSeed)
{
    const int G = 30, J = 4, T = 15;
    const std::vector<std::string> size = {"-g", "30", "-r", "4", "-t", "15"};
    std::string first_edges;
    for (const char *dyn : {"linear", "hill"}) {
        SCOPED_TRACE(dyn);
        TempDir a, b, c;
        std::vector<std::string> args = size;
        args.insert(args.end(), {"--dynamics", dyn, "-s", "3"});
        RunResult ra = sim_run(a, args), rb = sim_run(b, args);
        args.back() = "4";
        RunResult rc = sim_run(c, args);
        ASSERT_EQ(ra.status, 0) << ra.err;
        ASSERT_EQ(rb.status, 0) << rb.err;
        ASSERT_EQ(rc.status, 0) << rc.err;

        SimData d = sim_data_parse(read_file(a.file("data.txt")));
        ASSERT_EQ(d.reps.size(), static_cast<size_t>(J * T));
        ASSERT_EQ(d.times.size(), static_cast<size_t>(J * T));
        for (int q = 0; q < J * T; q++) {
            EXPECT_EQ(d.reps[static_cast<size_t>(q)], "series" + std::to_string(q / T + 1)) << "column " << q;
            EXPECT_EQ(d.times[static_cast<size_t>(q)], q % T + 1) << "column " << q;
        }
        ASSERT_EQ(d.genes.size(), static_cast<size_t>(G));
        for (int i = 0; i < G; i++) {
            EXPECT_EQ(d.genes[static_cast<size_t>(i)], "G" + std::to_string(i + 1));
            EXPECT_EQ(d.values[static_cast<size_t>(i)].size(), static_cast<size_t>(J * T)) << "gene " << i + 1;
            if (std::string(dyn) == "hill") {
                for (double v : d.values[static_cast<size_t>(i)]) EXPECT_GE(v, 0.0) << "gene " << i + 1;
            }
        }

        std::string edges_text = read_file(a.file("true_edges.tsv"));
        std::vector<SimEdge> edges = sim_edges_parse(edges_text);
        expect_edges_well_formed(edges, G);
        double expected = 0.02 * G * (G - 1);
        EXPECT_GE(static_cast<double>(edges.size()), 0.25 * expected);
        EXPECT_LE(static_cast<double>(edges.size()), 2.0 * expected);
        /* The network is drawn before anything of the dynamics. */
        if (first_edges.empty())
            first_edges = edges_text;
        else
            EXPECT_EQ(edges_text, first_edges);

        EXPECT_EQ(read_file(b.file("data.txt")), read_file(a.file("data.txt")));
        EXPECT_EQ(read_file(b.file("true_edges.tsv")), edges_text);
        EXPECT_NE(read_file(c.file("data.txt")), read_file(a.file("data.txt")));
        EXPECT_NE(read_file(c.file("true_edges.tsv")), edges_text);
    }
}

/* Edge counts against G (G - 1) D: within 30% for the default and a denser network, exact at the
 * bounds 0 and 1. */
TEST(KorvelSimNetwork, EdgeCountFollowsTheDensity)
{
    struct Case {
        int genes;
        const char *density; /* null: the default */
        double p, tol;
    };
    const Case cases[] = {{100, nullptr, 0.02, 0.3}, {40, "0.1", 0.1, 0.3}, {12, "0", 0.0, 0.0}, {12, "1", 1.0, 0.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.genes) + " genes, density " + (k.density ? k.density : "default"));
        TempDir d;
        std::vector<std::string> args = {"-g", std::to_string(k.genes), "-r", "2", "-t", "3", "-s", "17"};
        if (k.density) args.insert(args.end(), {"--density", k.density});
        RunResult r = sim_run(d, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<SimEdge> edges = sim_edges_parse(read_file(d.file("true_edges.tsv")));
        expect_edges_well_formed(edges, k.genes);
        double expected = k.p * k.genes * (k.genes - 1);
        EXPECT_NEAR(static_cast<double>(edges.size()), expected, k.tol * expected);
    }
}

/* Pearson correlation of a and b. */
double sim_corr(const std::vector<double> &a, const std::vector<double> &b)
{
    double ma = 0, mb = 0, sab = 0, saa = 0, sbb = 0;
    for (size_t q = 0; q < a.size(); q++) {
        ma += a[q];
        mb += b[q];
    }
    ma /= static_cast<double>(a.size());
    mb /= static_cast<double>(b.size());
    for (size_t q = 0; q < a.size(); q++) {
        sab += (a[q] - ma) * (b[q] - mb);
        saa += (a[q] - ma) * (a[q] - ma);
        sbb += (b[q] - mb) * (b[q] - mb);
    }
    return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

/* With the default series (10 of 21 time points), the mean |correlation| of target(t) with
 * regulator(t-1), both centred within each series, is clearly larger over the true edges than
 * over the pairs of genes that are not edges. */
TEST(KorvelSimNetwork, EdgesDriveTheirTargets)
{
    struct Case {
        const char *dynamics;
        double factor;
    };
    const Case cases[] = {{"linear", 1.5}, {"hill", 1.2}};
    const int G = 50, J = 10, T = 21;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.dynamics);
        TempDir d;
        RunResult r = sim_run(d, {"-g", "50", "--dynamics", k.dynamics, "-s", "5"});
        ASSERT_EQ(r.status, 0) << r.err;
        SimData data = sim_data_parse(read_file(d.file("data.txt")));
        ASSERT_EQ(data.values.size(), static_cast<size_t>(G));
        for (const std::vector<double> &row : data.values) ASSERT_EQ(row.size(), static_cast<size_t>(J * T));
        std::set<std::pair<int, int>> edges;
        for (const SimEdge &e : sim_edges_parse(read_file(d.file("true_edges.tsv")))) edges.insert({e.src, e.dst});
        ASSERT_GE(edges.size(), 10u);

        /* lead[i]: gene i at times 1..T-1, lag[i]: at 2..T, each series centred. */
        std::vector<std::vector<double>> lead(G), lag(G);
        for (int i = 0; i < G; i++) {
            const std::vector<double> &v = data.values[static_cast<size_t>(i)];
            for (int j = 0; j < J; j++) {
                double m0 = 0, m1 = 0;
                for (int t = 0; t < T - 1; t++) {
                    m0 += v[static_cast<size_t>(j * T + t)] / (T - 1);
                    m1 += v[static_cast<size_t>(j * T + t + 1)] / (T - 1);
                }
                for (int t = 0; t < T - 1; t++) {
                    lead[static_cast<size_t>(i)].push_back(v[static_cast<size_t>(j * T + t)] - m0);
                    lag[static_cast<size_t>(i)].push_back(v[static_cast<size_t>(j * T + t + 1)] - m1);
                }
            }
        }
        double on = 0, off = 0;
        int non = 0, noff = 0;
        for (int c = 1; c <= G; c++)
            for (int i = 1; i <= G; i++) {
                if (c == i) continue;
                double a = std::fabs(sim_corr(lead[static_cast<size_t>(c - 1)], lag[static_cast<size_t>(i - 1)]));
                if (edges.count({c, i})) {
                    on += a;
                    non++;
                } else {
                    off += a;
                    noff++;
                }
            }
        EXPECT_GT(on / non, k.factor * (off / noff)) << "edges " << on / non << ", other pairs " << off / noff;
    }
}

/* Each refused command line ends with status 1, one line on standard error, and no data.txt. */
TEST(KorvelSimNetwork, RefusesOptionsOfTheOtherModeAndBadValues)
{
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--network", "-k", "3"}, "korvel-sim: --modules is not used with --network."},
        {{"--network", "--sd0", "2"}, "korvel-sim: --sd0 is not used with --network."},
        {{"--density", "0.1"}, "korvel-sim: --density is used only with --network."},
        {{"--dynamics", "linear"}, "korvel-sim: --dynamics is used only with --network."},
        {{"--network", "--dynamics", "cubic"}, "korvel-sim: --dynamics must be linear or hill (found \"cubic\")."},
        {{"--network", "--density", "1.5"}, "korvel-sim: --density must be a number from 0 to 1 (found \"1.5\")."},
        {{"--network", "--noise", "-0.1"}, "korvel-sim: --noise must be a number of at least 0 (found \"-0.1\")."},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.message);
        TempDir d;
        RunResult r = run_program(program_path("korvel-sim"), d.path(), {}, k.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.find(k.message), 0u) << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        EXPECT_FALSE(file_exists(d.file("data.txt")));
    }
}

}  // namespace
