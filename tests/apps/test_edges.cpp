/* KORVEL-EDGES end to end: on simulated sparse networks its edges rank the true ones far better
 * than the module model's network G and than chance; gene_edges.tsv reads cleanly in pandas;
 * one replicate leaves the subset columns empty and says why; bad input gets a message and status
 * 1 and no file. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string c; std::getline(in, c, '\t');) out.push_back(c);
    return out;
}

std::vector<std::vector<std::string>> rows_of(const std::string &path)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(cells(line));
    return rows;
}

std::vector<std::vector<double>> matrix_of(const std::string &path)
{
    std::vector<std::vector<double>> m;
    for (const auto &r : rows_of(path)) {
        m.emplace_back();
        for (const std::string &c : r) m.back().push_back(std::stod(c));
    }
    return m;
}

/* Average precision of a ranking by decreasing score of pairs with labels truth (the AUPR). */
double average_precision(std::vector<std::pair<double, int>> v)
{
    std::stable_sort(v.begin(), v.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    double hits = 0, sum = 0, npos = 0;
    for (const auto &p : v) npos += p.second;
    for (size_t k = 0; k < v.size(); k++)
        if (v[k].second) sum += (++hits) / static_cast<double>(k + 1);
    return sum / npos;
}

/* data.txt of dir with every gene's mean over its values subtracted. */
void centre_data(const TempDir &d)
{
    std::vector<std::vector<std::string>> r = rows_of(d.file("data.txt"));
    std::string out;
    for (size_t i = 0; i < r.size(); i++) {
        if (i >= 2) {
            double s = 0;
            for (size_t j = 1; j < r[i].size(); j++) s += std::stod(r[i][j]);
            s /= static_cast<double>(r[i].size() - 1);
            for (size_t j = 1; j < r[i].size(); j++) {
                char buf[64];
                snprintf(buf, sizeof buf, "%.17g", std::stod(r[i][j]) - s);
                r[i][j] = buf;
            }
        }
        for (size_t j = 0; j < r[i].size(); j++) out += (j ? "\t" : "") + r[i][j];
        out += "\n";
    }
    write_file(d.file("data.txt"), out);
}

TEST(KorvelEdges, OnSimulatedSparseNetworksTheRefinedRankingBeatsTheLaggedOneWhichBeatsGAndChance)
{
    for (const char *dyn : {"linear", "hill"}) {
        SCOPED_TRACE(dyn);
        TempDir d;
        ASSERT_EQ(run_program(program_path("korvel-sim"), d.path(), {},
                              {"--network", "-g", "100", "-r", "10", "-t", "21", "-s", "5", "--dynamics", dyn, "-o", "."})
                      .status,
                  0);
        centre_data(d);
        EMset s = test_settings(4, 2, 400, 1);
        s.accel = 1;
        write_file(d.file("KORVEL-EM.set"), settings_text(s));
        ASSERT_EQ(run_program(program_path("KORVEL-EM"), d.path()).status, 0);
        RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "9900"});
        ASSERT_EQ(r.status, 0) << r.err;

        std::map<std::string, int> index;
        std::vector<std::vector<std::string>> data = rows_of(d.file("data.txt"));
        for (size_t i = 2; i < data.size(); i++) index[data[i][0]] = static_cast<int>(i - 2);
        const int n = static_cast<int>(index.size());
        std::vector<int> truth(static_cast<size_t>(n * n), 0); /* [c * n + r]: c -> r */
        std::vector<std::vector<std::string>> gold = rows_of(d.file("true_edges.tsv"));
        for (size_t k = 1; k < gold.size(); k++) truth[static_cast<size_t>(index[gold[k][0]] * n + index[gold[k][1]])] = 1;
        /* G = Psi' diag(sqrt(eigen)) F Psi; G(r, c): gene c acting on gene r */
        std::vector<std::vector<double>> psi = matrix_of(d.file("projection_matrix.dat")),
                                         F = matrix_of(d.file("system_matrix.dat")), eig = matrix_of(d.file("eigen.dat"));
        const size_t K = psi.size();
        /* each ranking's order as a score: the later an edge, the lower */
        auto order_of = [&](std::vector<double> *score) {
            score->assign(static_cast<size_t>(n * n), 0.0);
            std::vector<std::vector<std::string>> rows = rows_of(d.file("gene_edges.tsv"));
            for (size_t k = 1; k < rows.size(); k++)
                (*score)[static_cast<size_t>(index[rows[k][0]] * n + index[rows[k][1]])] = static_cast<double>(rows.size() - k);
        };
        std::vector<double> score, lagged;
        order_of(&score);
        r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "9900", "--method", "lagged"});
        ASSERT_EQ(r.status, 0) << r.err;
        order_of(&lagged);
        std::vector<std::pair<double, int>> byG, byScore, byLagged;
        for (int c = 0; c < n; c++)
            for (int t = 0; t < n; t++) {
                if (c == t) continue;
                double g = 0;
                for (size_t a = 0; a < K; a++)
                    for (size_t b = 0; b < K; b++)
                        g += psi[a][static_cast<size_t>(t)] * std::sqrt(eig[a][0]) * F[a][b] * psi[b][static_cast<size_t>(c)];
                const int y = truth[static_cast<size_t>(c * n + t)];
                byG.push_back({std::fabs(g), y});
                byScore.push_back({score[static_cast<size_t>(c * n + t)], y});
                byLagged.push_back({lagged[static_cast<size_t>(c * n + t)], y});
            }
        double random = static_cast<double>(gold.size() - 1) / (n * (n - 1));
        double apG = average_precision(byG), apS = average_precision(byScore);
        EXPECT_GE(apS, 2 * apG) << "AUPR of |score| " << apS << ", of |G| " << apG;
        EXPECT_GE(apS, 3 * random) << "AUPR of |score| " << apS << ", random " << random;
        const double apL = average_precision(byLagged);
        EXPECT_GT(apS, apL) << "AUPR of the refined ranking " << apS << ", of the lagged one " << apL;
        EXPECT_GE(apL, 2 * apG) << "AUPR of the lagged ranking " << apL << ", of |G| " << apG;
    }
}

TEST(KorvelEdges, TheTableReadsInPandasAndOneReplicateLeavesTheSubsetColumnsEmpty)
{
    TempDir d;
    write_file(d.file("data.txt"), small_data_text(12, 4));
    RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "30"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (run_program("/usr/bin/python3", d.path(), {}, {"-c", "import pandas"}).status == 0) {
        RunResult p = run_program("/usr/bin/python3", d.path(), {},
                                  {"-c", "import pandas as pd; t = pd.read_csv('gene_edges.tsv', sep='\\t'); "
                                         "print(len(t), list(t.columns), t['score'].dtype, t['consistent'].dtype, "
                                         "t['n'].dtype, t['importance'].dtype, list(t['rank']) == list(range(1, 31)), "
                                         "t['importance'].notna().all())"});
        EXPECT_EQ(p.out, "30 ['source', 'target', 'score', 'score_min', 'score_max', 'consistent', 'n', 'evidence', "
                         "'importance', 'rank'] float64 bool int64 float64 True True\n")
            << p.err;
        /* the lagged ranking: evidence decreasing, no importance */
        ASSERT_EQ(run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "30", "--method", "lagged"}).status, 0);
        RunResult q = run_program("/usr/bin/python3", d.path(), {},
                                  {"-c", "import pandas as pd; t = pd.read_csv('gene_edges.tsv', sep='\\t'); "
                                         "print(len(t), (t['evidence'].abs().diff().dropna() <= 0).all(), "
                                         "t['importance'].isna().all())"});
        EXPECT_EQ(q.out, "30 True True\n") << q.err;
    }
    /* with KORVEL-GNET's modules.tsv beside it, every edge names its genes' top modules */
    std::vector<std::vector<std::string>> genes = rows_of(d.file("data.txt"));
    std::string modules = "gene\tmodule_1\tmodule_2\ttop_module\ttop_sign\n";
    for (size_t i = 2; i < genes.size(); i++) modules += genes[i][0] + "\t0.1\t-0.2\t" + std::to_string(i % 2 + 1) + "\t-\n";
    write_file(d.file("modules.tsv"), modules);
    ASSERT_EQ(run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "30"}).status, 0);
    std::vector<std::vector<std::string>> withm = rows_of(d.file("gene_edges.tsv"));
    ASSERT_EQ(withm[0].size(), 12u);
    EXPECT_EQ(withm[0][10], "source_module");
    for (size_t k = 1; k < withm.size(); k++) {
        int src = std::stoi(withm[k][0].substr(1)); /* small_data_text names its genes g0, g1, ... */
        EXPECT_EQ(withm[k][10], std::to_string(src % 2 + 1)) << withm[k][0];
    }
    std::remove(d.file("modules.tsv").c_str());

    /* one replicate: the first replicate's columns alone */
    std::vector<std::vector<std::string>> rows = rows_of(d.file("data.txt"));
    std::string one;
    for (const auto &row : rows) {
        for (size_t j = 0; j < 8; j++) one += (j ? "\t" : "") + row[j];
        one += "\n";
    }
    write_file(d.file("data.txt"), one);
    RunResult r1 = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "5"});
    ASSERT_EQ(r1.status, 0) << r1.err;
    EXPECT_NE(r1.err.find("One replicate: score_min, score_max and consistent are left empty"), std::string::npos);
    std::vector<std::vector<std::string>> e = rows_of(d.file("gene_edges.tsv"));
    ASSERT_EQ(e.size(), 6u);
    std::istringstream in(read_file(d.file("gene_edges.tsv")));
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::vector<std::string> c = cells(line);
    ASSERT_EQ(c.size(), 10u);
    EXPECT_TRUE(c[3].empty() && c[4].empty() && c[5].empty()) << line;
}

TEST(KorvelEdges, NamesAreQuotedAsInEveryTableAndATopBeyondThePairsKeepsThemAll)
{
    TempDir d;
    write_file(d.file("data.txt"), with_gene_names(small_data_text(6, 3), {{2, "g\"0"}, {3, "gene one"}}));
    RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "1000001"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rows_of(d.file("gene_edges.tsv")).size(), 31u); /* 6 x 5 ordered pairs and the header */
    const std::string text = read_file(d.file("gene_edges.tsv"));
    EXPECT_NE(text.find("\"g\"\"0\"\t"), std::string::npos) << text;
    if (run_program("/usr/bin/python3", d.path(), {}, {"-c", "import pandas"}).status != 0) return;
    RunResult p = run_program("/usr/bin/python3", d.path(), {},
                              {"-c", "import pandas as pd; t = pd.read_csv('gene_edges.tsv', sep='\\t'); "
                                     "print(sorted(set(t['source'])))"});
    EXPECT_EQ(p.out, "['g\"0', 'g2', 'g3', 'g4', 'g5', 'gene one']\n") << p.err;
}

TEST(KorvelEdges, BadInputGetsAMessageAndNoFile)
{
    struct Case {
        std::string data;
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        /* more edges than a run keeps: refused before the scoring, whatever --top asks */
        {small_data_text(1001, 2), {"--top", "1000001"},
         "--top 1000001 would keep up to 1000001 edges of these 1001 genes"},
        {small_data_text(1001, 2), {"--top", "999999999999"}, "KORVEL-EDGES keeps at most 1000000 edges: give --top 1000000 or less."},
        {"", {"--top", "0"}, "--top \"0\" is not a number of edges"},
        {"", {"--top", "x"}, "--top \"x\" is not a number of edges"},
        {"", {"--bogus"}, "Unknown argument \"--bogus\".\nUsage: KORVEL-EDGES"},
        {"replicate\tr1\tr1\tr1\ntime\t1\t2\t3\ng1\t1\t2\t3\ng2\t2\t1\t0\n", {}, "data.txt has 2 lag-one transitions"},
        {"replicate\tr1\tr1\tr1\tr1\tr1\ntime\t1\t2\t3\t4\t5\ng1\t1\t2\t3\t4\t5\ng2\t7\t7\t7\t7\t7\n", {},
         "gene \"g2\" does not vary"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("data.txt"), c.data.empty() ? small_data_text(10, 2) : c.data);
        RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, c.args);
        EXPECT_EQ(r.status, c.says.find("Usage") != std::string::npos ? 2 : 1) << c.says;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(d.file("gene_edges.tsv")));
    }
}

TEST(KorvelEdges, Arth800WarnsOfItsEightTransitionsAndAGeneWithMissingCellsDoesNotLead)
{
    SKIP_UNLESS_SHARED_DATA("data/arth800/data.txt");
    TempDir d;
    std::string text = read_file(shared_data("data/arth800/data.txt"));
    write_file(d.file("data.txt"), text);
    RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Few transitions: data.txt holds 8 lag-one transitions (2 replicates with 48 steps between grid "
                         "points, 40 of them broken by the 28 gaps of the time grid"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("far fewer"), std::string::npos) << r.err;
    /* the first gene loses its cells at hours 1 (rep1) and 13 (rep2): 4 of the 8 transitions left */
    std::vector<std::vector<std::string>> rows = rows_of(d.file("data.txt"));
    rows[2][2] = "NA";
    rows[2][18] = "NA";
    ASSERT_EQ(rows[0][18], "rep2");
    ASSERT_EQ(rows[1][18], "14");
    std::string out;
    for (const auto &row : rows) {
        for (size_t j = 0; j < row.size(); j++) out += (j ? "\t" : "") + row[j];
        out += "\n";
    }
    write_file(d.file("data.txt"), out);
    r = run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 gene has half or less of the 8 transitions of the median gene, from missing cells: \"" +
                         rows[2][0] + "\" (4)"),
              std::string::npos)
        << r.err;
    std::vector<std::vector<std::string>> e = rows_of(d.file("gene_edges.tsv"));
    ASSERT_EQ(e.size(), 301u);
    for (size_t k = 1; k < e.size(); k++) {
        EXPECT_EQ(e[k][6], "8") << "edge " << k;
        EXPECT_TRUE(e[k][0] != rows[2][0] && e[k][1] != rows[2][0]) << "edge " << k;
    }
}

TEST(KorvelEdges, TheSameFileForAnyThreadCountAndFromKorvelEdgesMpiOnOneToThreeRanks)
{
    TempDir d;
    write_file(d.file("data.txt"), small_data_text(300, 6));
    std::vector<std::string> files;
    for (const char *nt : {"1", "2", "8"}) {
        RunResult r = run_program(program_path("KORVEL-EDGES"), d.path(), {std::string("KORVEL_THREADS=") + nt}, {"--top", "5000"});
        ASSERT_EQ(r.status, 0) << r.err;
        files.push_back(read_file(d.file("gene_edges.tsv")));
        EXPECT_EQ(files.back(), files[0]) << nt << " threads";
    }
    EXPECT_EQ(rows_of(d.file("gene_edges.tsv")).size(), 5001u);
    const std::string mpiexec = KORVEL_MPIEXEC;
    if (mpiexec.empty() || access(mpiexec.c_str(), X_OK) != 0) GTEST_SKIP() << "no MPI launcher: KORVEL-EDGES-MPI not run";
    ASSERT_TRUE(file_exists(program_path("KORVEL-EDGES-MPI"))) << "MPI was found but KORVEL-EDGES-MPI was not built";
    for (int np : {1, 2, 3}) {
        std::remove(d.file("gene_edges.tsv").c_str());
        std::vector<std::string> args = {"--oversubscribe", "-np", std::to_string(np)};
        if (geteuid() == 0) args.insert(args.begin(), "--allow-run-as-root");
        args.insert(args.end(), {program_path("KORVEL-EDGES-MPI"), "--top", "5000"});
        RunResult r = run_program(mpiexec, d.path(), {"OMPI_MCA_btl=self,vader", "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1"}, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(d.file("gene_edges.tsv")), files[0]) << np << " ranks";
    }
}

} // namespace
