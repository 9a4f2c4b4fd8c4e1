/* KORVEL-GNET end to end: the program run in a fresh directory on hand-written model files. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"

namespace {

// Two header lines, then two genes over five samples. The labels ctl and trt come out as replicate
// numbers 1 and 2, and the plain 0 of g2 as 0.000000000000000.
const char *const kData = "label\tctl\tctl\tctl\ttrt\ttrt\n"
                          "time\t1\t2\t4\t1\t3\n"
                          "g1\t0.5\t0.7\t1.1\t0.4\t0.9\n"
                          "g2\t-0.2\t0\t0.3\t-0.1\t0.2\n";

/* The worked example of the network display: one module, L = 1. */
std::map<std::string, std::string> worked_inputs()
{
    // The numbers make the network easy to work out by hand: sqrt(4) * 0.5 = 1, so an entry is
    // just the product of two coefficients: 0.3 * 0.3 = 0.09, 0.3 * -0.8 = -0.24 and -0.8 * -0.8 =
    // 0.64.
    return {{"data.txt", kData},
            {"KORVEL-GNET.set", "1\n"},
            {"projection_matrix.dat", "0.300000000000000\t-0.800000000000000\n"},
            {"system_matrix.dat", "0.500000000000000\n"},
            {"eigen.dat", "4.000000000000000\n"}};
}

// Writes just the files named in inputs, so a missing input is made by leaving its entry out.
// Files already in the directory stay, which lets a second call change one input and keep the
// rest.
RunResult run_gnet(const TempDir &d, const std::map<std::string, std::string> &inputs)
{
    for (const auto &f : inputs) write_file(d.file(f.first), f.second);
    return run_program(program_path("KORVEL-GNET"), d.path());
}

// Empty fields are kept: n separators give n + 1 fields, and an empty string gives one empty
// field. The cell counts in the tests rest on this, since a stray tab at a line's end shows up as
// an extra cell.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> v;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            v.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last field has no separator after it, so it is added here even when empty; lines_of
    // counts on that.
    v.push_back(cur);
    return v;
}

/* The lines of a text whose every line ends in a line feed. */
std::vector<std::string> lines_of(const std::string &s)
{
    // A fatal ASSERT cannot be used in a function that returns a value, so a bad text is only
    // recorded as a failure and the code goes on. With an empty text that is harmless, as split
    // still returns one field for pop_back to take.
    EXPECT_TRUE(!s.empty() && s.back() == '\n');
    std::vector<std::string> v = split(s, '\n');
    // Drops the empty field behind the final line feed. Were that line feed missing, this would
    // drop the last real line instead.
    v.pop_back();
    return v;
}

// The number format of the program's two display files, used both to write inputs and to build
// expected cells. The buffer has room for 46 digits before the point besides a sign; a longer
// number would be cut short by snprintf.
std::string fmt15(double x)
{
    char b[64];
    snprintf(b, sizeof b, "%.15f", x);
    return b;
}

TEST(KorvelGnet, WorkedExampleGivesExactBytes)
{
    TempDir d;
    RunResult r = run_gnet(d, worked_inputs());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(d.file("module_display.dat")),
              "Module\tReplicate ID\t1\t1\t1\t2\t2\n"
              "Module\tTime\t1\t2\t4\t1\t3\n"
              "1(+)\tg1\t0.500000000000000\t0.700000000000000\t1.100000000000000\t0.400000000000000\t0.900000000000000\n"
              "1(-)\tg2\t-0.200000000000000\t0.000000000000000\t0.300000000000000\t-0.100000000000000\t0.200000000000000\n");
    // Rows and columns both follow the order of the module lists, here g1 from 1(+) and then g2
    // from 1(-).
    EXPECT_EQ(read_file(d.file("gnet_display.dat")),
              "Module\tGene Name\tg1\tg2\n"
              "1(+)\tg1\t0.090000000000000\t-0.240000000000000\n"
              "1(-)\tg2\t-0.240000000000000\t0.640000000000000\n");
    /* the result files and nothing else (no temporary) are left in the directory */
    std::vector<std::string> want = {"gnet_display.dat", "module_display.dat", "module_network.tsv", "module_nodes.tsv",
                                     "modules.tsv", "network.graphml", "network_edges.tsv", "network_nodes.tsv"};
    for (const auto &f : worked_inputs()) want.push_back(f.first);
    // The vectors are compared element by element, so the names must stand in the same order as
    // those from list_dir.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_dir(d.path()), want);
}

/* Two modules over four objects with L = 3, so that objects stand in both lists of a module and
 * in several modules; the network is checked against the sum over modules written out here. */
TEST(KorvelGnet, TwoModulesListsAndNetworkMatchTheDefinition)
{
    // F is not symmetric and the two eigenvalues differ, so swapping rows with columns, or taking
    // the eigenvalue of the wrong module, changes the expected network.
    const std::vector<std::string> names = {"a", "b", "c", "d"};
    const double psi[2][4] = {{0.41, -1.27, 0.93, 0.05}, {-0.66, 0.18, 0.02, 1.384}};
    const double F[2][2] = {{0.71, -0.23}, {0.35, 0.48}}, eig[2] = {5.9, 2.15};
    std::string data = "rep\tr1\tr1\tr2\ntime\t2\t1\t1\n";
    // Gives every object its own profile, so a row printed under the wrong name is noticed: object
    // c (i = 2) gets 0.213, 0.5 and 4.5.
    for (size_t i = 0; i < 4; i++)
        data += names[i] + "\t" + fmt15(0.1 * i + 0.013) + "\t" + fmt15(-1.5 + i) + "\t" + fmt15(2.25 * i) + "\n";
    auto row = [](const double *v, size_t n) {
        std::string s;
        for (size_t j = 0; j < n; j++) s += fmt15(v[j]) + (j + 1 < n ? "\t" : "\n");
        return s;
    };
    TempDir d;
    // The settings line carries text after the number; the run must still succeed and take L as 3.
    RunResult r = run_gnet(d, {{"data.txt", data},
                               {"KORVEL-GNET.set", "3\tobjects per list\n"},
                               {"projection_matrix.dat", row(psi[0], 4) + row(psi[1], 4)},
                               {"system_matrix.dat", row(F[0], 2) + row(F[1], 2)},
                               {"eigen.dat", fmt15(eig[0]) + "\n" + fmt15(eig[1]) + "\n"}});
    ASSERT_EQ(r.status, 0) << r.err;

    /* module 1 (+): c, a, d, largest first; (-): b, d, a, smallest first.
     * module 2 (+): d, b, c; (-): a, c, b. */
    const std::vector<int> sel = {2, 0, 3, 1, 3, 0, 3, 1, 2, 0, 2, 1};
    // The sign in a label names the end of the ranking, not the sign of the coefficient: d (0.05)
    // and a (0.41) stand in 1(-) although both are positive, because only four objects fill two
    // lists of three.
    const std::vector<std::string> labels = {"1(+)", "1(+)", "1(+)", "1(-)", "1(-)", "1(-)",
                                             "2(+)", "2(+)", "2(+)", "2(-)", "2(-)", "2(-)"};
    std::vector<std::string> md = lines_of(read_file(d.file("module_display.dat")));
    // Fatal on a mismatch, because the lines below index md up to the last expected row.
    ASSERT_EQ(md.size(), 2 + sel.size());
    EXPECT_EQ(md[0], "Module\tReplicate ID\t1\t1\t2");
    EXPECT_EQ(md[1], "Module\tTime\t2\t1\t1");
    for (size_t e = 0; e < sel.size(); e++) {
        int i = sel[e];
        EXPECT_EQ(md[2 + e], labels[e] + "\t" + names[i] + "\t" + fmt15(0.1 * i + 0.013) + "\t" + fmt15(-1.5 + i) + "\t" +
                                 fmt15(2.25 * i))
            << e;
    }

    std::vector<std::string> gn = lines_of(read_file(d.file("gnet_display.dat")));
    ASSERT_EQ(gn.size(), 1 + sel.size());
    std::string head = "Module\tGene Name";
    // An object listed several times gets a column for each listing, so the header has 12 names
    // for 4 objects.
    for (int i : sel) head += "\t" + names[i];
    EXPECT_EQ(gn[0], head);
    for (size_t e = 0; e < sel.size(); e++) {
        std::vector<std::string> cells = split(gn[1 + e], '\t');
        ASSERT_EQ(cells.size(), 2 + sel.size());
        EXPECT_EQ(cells[0], labels[e]);
        EXPECT_EQ(cells[1], names[sel[e]]);
        // Entry (e, c) sums over both modules of the row object (k) and of the column object (l),
        // with the square root of the row module's eigenvalue as a factor. For e = c = 0, object c
        // against itself, this gives about 1.481 from k = 0 and 0.010 from k = 1, together 1.491.
        for (size_t c = 0; c < sel.size(); c++) {
            double g = 0;
            for (int k = 0; k < 2; k++)
                for (int l = 0; l < 2; l++) g += psi[k][sel[e]] * std::sqrt(eig[k]) * F[k][l] * psi[l][sel[c]];
            // The cell is rounded to 15 decimals and the program may add the terms in another
            // order, so the match is to 1e-14 rather than exact.
            EXPECT_NEAR(std::atof(cells[2 + c].c_str()), g, 1e-14) << e << "," << c;
        }
    }
}

// One faulty variant of the worked example: change is laid over its inputs first, then the files
// in remove are taken out. Whatever neither mentions stays valid, so the expected message can come
// only from the fault named in what.
struct ErrorCase {
    const char *what;
    std::map<std::string, std::string> change; /* files whose content is replaced */
    std::vector<std::string> remove;           /* files left out */
    bool on_stdout; /* the table reader's column message goes to standard output */
    std::string message;
    // Compared with the stream that does not carry message. Cases that leave it out therefore
    // demand that this stream stays empty.
    std::string err_before = ""; /* with on_stdout: the line naming the file on standard error */
};

TEST(KorvelGnetDeathTest, InputErrorsStopBeforeAnyOutput)
{
    const std::vector<ErrorCase> cases = {
        {"L zero", {{"KORVEL-GNET.set", "0\n"}}, {}, false,
         "Settings file \"KORVEL-GNET.set\": the number of objects to list per module and direction is 0; it must lie "
         "between 1 and the number of objects of \"data.txt\", 2.\n"},
        {"L above nobj", {{"KORVEL-GNET.set", "3\n"}}, {}, false,
         "Settings file \"KORVEL-GNET.set\": the number of objects to list per module and direction is 3; it must lie "
         "between 1 and the number of objects of \"data.txt\", 2.\n"},
        {"empty settings", {{"KORVEL-GNET.set", ""}}, {}, false,
         "Settings file \"KORVEL-GNET.set\" is empty; it must hold the number of objects to list per module and "
         "direction.\n"},
        {"Psi with more columns", {{"projection_matrix.dat", "0.3\t-0.8\t0.1\n"}}, {}, false,
         "Projection matrix \"projection_matrix.dat\" has 3 columns, but \"data.txt\" has 2 objects; the two must be "
         "equal.\n"},
        {"Psi with fewer columns", {{"projection_matrix.dat", "0.3\n"}}, {}, false,
         "Projection matrix \"projection_matrix.dat\" has 1 columns, but \"data.txt\" has 2 objects; the two must be "
         "equal.\n"},
        {"F not s x s", {{"system_matrix.dat", "0.5\t0.1\n0.2\t0.4\n"}}, {}, false,
         "System matrix \"system_matrix.dat\" is 2 x 2, but \"projection_matrix.dat\" has 1 modules; it must be 1 x "
         "1.\n"},
        {"eigen too long", {{"eigen.dat", "4\n1\n"}}, {}, false,
         "Eigenvalue file \"eigen.dat\" has 2 values, but \"projection_matrix.dat\" has 1 modules; the two must be "
         "equal.\n"},
        {"bad value in data", {{"data.txt", std::string(kData).replace(std::string(kData).find("0.7"), 3, "N/A")}}, {},
         false, "Data file \"data.txt\", line 3, column 3: value \"N/A\" is not a decimal number.\n"},
        {"missing data", {}, {"data.txt"}, false,
         "File \"data.txt\": Not Found.\ndata.txt holds the measurements (README.md, Input files): make it from an "
         "expression matrix and a sample sheet with KORVEL-PREP --expr MATRIX --samples SHEET.\n"},
        {"missing settings", {}, {"KORVEL-GNET.set"}, false,
         "File \"KORVEL-GNET.set\": Not Found.\nKORVEL-GNET.set holds one number, L, the genes KORVEL-GNET lists at "
         "each end of every module: echo 15 >KORVEL-GNET.set writes one.\n"},
        {"missing eigen", {}, {"eigen.dat"}, false,
         "File \"eigen.dat\": Not Found.\neigen.dat is written by KORVEL-EM: run KORVEL-EM in this folder first.\n"},
        {"ragged projection", {{"projection_matrix.dat", "0.3\t-0.8\n0.1\n"}}, {}, true,
         "The cloumn size of line 2 is different from preceding lines. Abort.\n",
         "\"projection_matrix.dat\": line 2 has 1 cell, line 1 has 2.\n"},
    };
    for (const ErrorCase &c : cases) {
        TempDir d;
        std::map<std::string, std::string> in = worked_inputs();
        for (const auto &f : c.change) in[f.first] = f.second;
        for (const std::string &f : c.remove) in.erase(f);
        RunResult r = run_gnet(d, in);
        // A crash would show as a signal; the program has to end by itself with status 1.
        EXPECT_EQ(r.signal, 0) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(c.on_stdout ? r.out : r.err, c.message) << c.what;
        EXPECT_EQ(c.on_stdout ? r.err : r.out, c.err_before) << c.what;
        // The expected listing is built from in after the changes and removals, so a removed file
        // must not reappear either.
        std::vector<std::string> want;
        for (const auto &f : in) want.push_back(f.first);
        EXPECT_EQ(list_dir(d.path()), want) << c.what; /* no result file, no temporary file */
    }
}

TEST(KorvelGnetDeathTest, FailedRunLeavesEarlierResultsUntouched)
{
    TempDir d;
    ASSERT_EQ(run_gnet(d, worked_inputs()).status, 0);
    std::string mod = read_file(d.file("module_display.dat")), net = read_file(d.file("gnet_display.dat"));
    // Only the settings file is rewritten; the other four inputs and the eight results of the
    // first run are still there. L = 7 exceeds the two genes, so this run must fail.
    RunResult r = run_gnet(d, {{"KORVEL-GNET.set", "7\n"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(d.file("module_display.dat")), mod);
    EXPECT_EQ(read_file(d.file("gnet_display.dat")), net);
    EXPECT_EQ(list_dir(d.path()).size(), worked_inputs().size() + 8) << "the eight result files, no temporary";
}

/* The real data set of 2000 genes with a projection made by hand: two modules, L = 5. */
TEST(KorvelGnet, RunsOnFruitflyWithHandMadeProjection)
{
    SKIP_UNLESS_SHARED_DATA("data/fruitfly/data.txt");
    const std::string data = read_file(shared_data("data/fruitfly/data.txt"));
    std::vector<std::string> lines = lines_of(data);
    ASSERT_GT(lines.size(), 2u);
    // The label and time lines are not genes, hence the 2 taken off; lines[2 + i] is gene i from
    // here on.
    const size_t nobj = lines.size() - 2, L = 5;
    ASSERT_EQ(nobj, 2000u);
    std::vector<double> p0(nobj), p1(nobj);
    std::string psi0, psi1;
    for (size_t i = 0; i < nobj; i++) {
        // Fixed formulas give the same coefficients on every run, and the test keeps them in p0 to
        // rank the genes itself.
        p0[i] = std::sin(0.731 * static_cast<double>(i) + 0.2);
        p1[i] = std::cos(1.913 * static_cast<double>(i)) * 0.5;
        psi0 += fmt15(p0[i]) + (i + 1 < nobj ? "\t" : "\n");
        psi1 += fmt15(p1[i]) + (i + 1 < nobj ? "\t" : "\n");
    }
    TempDir d;
    RunResult r = run_gnet(d, {{"data.txt", data},
                               {"KORVEL-GNET.set", "5\n"},
                               {"projection_matrix.dat", psi0 + psi1},
                               {"system_matrix.dat", "0.8\t-0.1\n0.25\t0.6\n"},
                               {"eigen.dat", "310.5\n122.25\n"}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    /* well under a second of processor time in an optimised build (processor time, which a busy
     * machine does not stretch as it does the wall clock); the bound leaves room for debug and
     * sanitizer builds while still catching a quadratic pass over the genes */
    EXPECT_LT(r.cpu_seconds, 3.0);

    std::vector<std::string> md = lines_of(read_file(d.file("module_display.dat")));
    // Two header lines plus five genes for each of two directions in two modules: 22 lines.
    ASSERT_EQ(md.size(), 2 + 4 * L);
    // The first cell of the label line is a heading, not a sample.
    const size_t nsamp = split(lines[0], '\t').size() - 1;
    for (const std::string &l : md) EXPECT_EQ(split(l, '\t').size(), 2 + nsamp);
    /* module 1 (+): the five largest coefficients of row 0, largest first */
    std::vector<size_t> idx(nobj);
    for (size_t i = 0; i < nobj; i++) idx[i] = i;
    // Sorts gene indices rather than values, so that each rank leads back to a name in data.txt.
    // Equal coefficients would have no fixed order, so the check relies on the top five being
    // distinct.
    std::sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return p0[a] > p0[b]; });
    for (size_t q = 0; q < L; q++) {
        std::string name = split(lines[2 + idx[q]], '\t')[0];
        EXPECT_EQ(split(md[2 + q], '\t')[1], name) << q;
        EXPECT_EQ(split(md[2 + q], '\t')[0], "1(+)");
    }
    /* the profile of an object line is its line of data.txt, reformatted */
    std::vector<std::string> src = split(lines[2 + idx[0]], '\t'), out = split(md[2], '\t');
    // The output puts the module label before the gene name, so cell c of the source line is found
    // at c + 1.
    for (size_t c = 1; c < src.size(); c++) EXPECT_EQ(out[c + 1], fmt15(std::atof(src[c].c_str()))) << c;
    std::vector<std::string> gn = lines_of(read_file(d.file("gnet_display.dat")));
    ASSERT_EQ(gn.size(), 1 + 4 * L);
    // The network is square over the 20 listed entries, with two leading cells per line, so its
    // size depends on L and not on the 2000 genes.
    for (const std::string &l : gn) EXPECT_EQ(split(l, '\t').size(), 2 + 4 * L);
}

}  // namespace
