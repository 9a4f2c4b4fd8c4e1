/*
 * Checks how a tab-separated file of samples becomes a set of replicates, each with its own
 * columns, its time points and a map from time to column. Most tests write a small file into a
 * fresh temporary directory, read it and query the result. Where the messages or the exit status
 * matter, the reading runs in a child process and its streams are compared byte for byte. The
 * replicates of a file share one grid from 1 to the largest time found in it; times count from 1,
 * while columns, objects and replicates count from 0. The last tests fill a replicate by hand and
 * probe the preconditions of the lookups.
 */
#include "tsdat/tsdat.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

/* The worked example of the data file: two replicates, unobserved time points in both. */
const char *const kWorked = "label\tctl\tctl\tctl\ttrt\ttrt\n"
                            "time\t1\t2\t4\t1\t3\n"
                            "g1\t0.5\t0.7\t1.1\t0.4\t0.9\n"
                            "g2\t-0.2\t0\t0.3\t-0.1\t0.2\n";

// Reads in the test's own process, so it suits only files that must be accepted: a refused file
// exits with status 1 and would end the whole test program. Refusals go through read_in_child.
Own<TSdatA> read_bytes(const TempDir &d, const std::string &bytes)
{
    write_file(d.file("data.txt"), bytes);
    return Own<TSdatA>(TSdatA_read(d.file("data.txt").c_str()));
}

/* A data file with the given label and time rows (tab-joined cells after the first) and one
 * object whose values are 0.25 * column number. */
std::string one_object(const std::vector<std::string> &labels, const std::vector<std::string> &times)
{
    // times needs at least as many entries as labels, since the loop runs over labels and indexes
    // both.
    std::string s = "L", t = "T", v = "obj";
    for (size_t j = 0; j < labels.size(); j++) {
        s += "\t" + labels[j];
        t += "\t" + times[j];
        // std::to_string writes six decimals, which hold multiples of 0.25 exactly, so tests can
        // compare the values read with ==. The third column, for example, is written 0.750000.
        v += "\t" + std::to_string(0.25 * static_cast<double>(j + 1));
    }
    return s + "\n" + t + "\n" + v + "\n";
}

// The times in column order, which is the order of the file and need not be increasing.
std::vector<int> times_of(const TSdat *Y)
{
    std::vector<int> v;
    for (int k = 0; k < TSdat_get_notp(Y); k++) v.push_back(TSdat_get_time(Y, k));
    return v;
}

// Entry n - 1 of the result is the column that holds time n, or -1 where the replicate has no
// column for it.
std::vector<int> map_of(const TSdat *Y)
{
    std::vector<int> v;
    for (int n = 1; n <= TSdat_get_ntp(Y); n++) v.push_back(TSdat_get_time_index(Y, n));
    return v;
}

/* Reads the file in a forked child and returns the status and both streams it produced. */
RunResult read_in_child(const std::string &fn)
{
    // The free is reached only when the file is accepted; a refusal leaves the child from inside
    // TSdatA_read.
    return run_in_child([&] { TSdatA_free(TSdatA_read(fn.c_str())); });
}

/* The user sees exactly msg plus a line feed on standard error, nothing on standard output, and
 * exit status 1. */
void expect_input_error(const RunResult &r, const std::string &msg, const std::string &what)
{
    // Comparing whole streams also catches a second message or a stray warning, which a search for
    // msg would miss.
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.out, "") << what;
    EXPECT_EQ(r.err, msg + "\n") << what;
}

TEST(TSdatARead, WorkedExample)
{
    TempDir d;
    Own<TSdatA> Ys = read_bytes(d, kWorked);
    ASSERT_EQ(TSdatA_get_ntsd(Ys.get()), 2);
    EXPECT_EQ(TSdatA_get_nobj(Ys.get()), 2);
    EXPECT_EQ(TSdatA_get_nsamp(Ys.get()), 5);
    EXPECT_STREQ(TSdatA_get_name(Ys.get(), 0), "g1");
    EXPECT_STREQ(TSdatA_get_names(Ys.get())[1], "g2");

    const TSdat *Y0 = TSdatA_get(Ys.get(), 0), *Y1 = TSdatA_get(Ys.get(), 1);
    // Both grids have 4 points although the second replicate ends at time 3, because the largest
    // time of the whole file sets the length.
    EXPECT_EQ(TSdat_get_ntp(Y0), 4);
    EXPECT_EQ(TSdat_get_ntp(Y1), 4);
    EXPECT_EQ(TSdatA_get_notp(Ys.get(), 0), 3);
    EXPECT_EQ(TSdatA_get_notp(Ys.get(), 1), 2);
    EXPECT_EQ(times_of(Y0), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(times_of(Y1), (std::vector<int>{1, 3}));
    // Times 1, 2 and 4 stand in columns 0, 1 and 2, and time 3 has none, which gives 0, 1, -1, 2.
    EXPECT_EQ(map_of(Y0), (std::vector<int>{0, 1, -1, 2}));
    EXPECT_EQ(map_of(Y1), (std::vector<int>{0, -1, 1, -1}));
    EXPECT_EQ(TSdat_is_observed(Y0, 3), FALSE);
    EXPECT_EQ(TSdat_is_observed(Y1, 3), TRUE);

    // The tables are indexed by column first and object second, so each inner pair is one sample
    // read down the file, not a row of it.
    const double v0[3][2] = {{0.5, -0.2}, {0.7, 0}, {1.1, 0.3}}, v1[2][2] = {{0.4, -0.1}, {0.9, 0.2}};
    for (int k = 0; k < 3; k++)
        for (int i = 0; i < 2; i++) EXPECT_EQ(TSdat_get_elm2(Y0, i, k), v0[k][i]);
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 2; i++) EXPECT_EQ(gsl_vector_get(TSdat_get_dat_midx(Y1, k), i), v1[k][i]);
    /* through the time point: time 4 of replicate 0 is column 2, time 3 of replicate 1 column 1 */
    EXPECT_EQ(TSdat_get_dat(Y0, 4), TSdat_get_dat_midx(Y0, 2));
    // Time 3 is the last sample column of the file, with 0.9 for g1 and 0.2 for g2.
    const Gvec *y = TSdat_get_dat(Y1, 3);
    EXPECT_EQ(gsl_vector_get(y, 0), 0.9);
    EXPECT_EQ(gsl_vector_get(y, 1), 0.2);
}

TEST(TSdatARead, GroupsReplicatesByExactLabelRuns)
{
    struct Case {
        std::vector<std::string> labels;
        std::vector<int> notp;
    };
    // Labels are compared byte for byte: a difference of case or a trailing space starts a new
    // replicate, and an empty cell is a label like any other.
    const std::vector<Case> cases = {
        {{"a", "A", "A"}, {1, 2}},
        {{"a", "a ", "b"}, {1, 1, 1}},
        {{"a", "a", "a"}, {3}},
        {{"x"}, {1}},
        {{"", "", "b"}, {2, 1}},
    };
    for (const Case &c : cases) {
        TempDir d;
        std::vector<std::string> times;
        // The times run on over the whole file, so no replicate lists a time twice and no repeat
        // handling comes into play.
        for (size_t j = 0; j < c.labels.size(); j++) times.push_back(std::to_string(j + 1));
        Own<TSdatA> Ys = read_bytes(d, one_object(c.labels, times));
        ASSERT_EQ(TSdatA_get_ntsd(Ys.get()), static_cast<int>(c.notp.size())) << c.labels.size();
        // Counts across the replicates and is not reset between them. With labels a, A, A the
        // second replicate starts at col 1, so its two values must be 0.5 and 0.75.
        int col = 0;
        for (size_t r = 0; r < c.notp.size(); r++) {
            EXPECT_EQ(TSdatA_get_notp(Ys.get(), static_cast<int>(r)), c.notp[r]);
            /* the columns stay in file order: value 0.25 * column number */
            for (int k = 0; k < c.notp[r]; k++, col++)
                EXPECT_EQ(TSdat_get_elm2(TSdatA_get(Ys.get(), static_cast<int>(r)), 0, k), 0.25 * (col + 1));
        }
        EXPECT_EQ(TSdatA_get_nsamp(Ys.get()), static_cast<int>(c.labels.size()));
    }
}

TEST(TSdatAReadDeathTest, RefusesALabelInSeveralBlocksOfColumns)
{
    struct Case {
        std::vector<std::string> labels;
        // Column numbers in the message count the name cell as column 1. Labels a, a, b, a
        // therefore stand in columns 2 to 5, and a has the blocks 2-3 and 5. In the last case r2
        // is split as well, but only r1, the first such label, is reported.
        std::string says; /* the label, its blocks */
    } cases[] = {
        {{"a", "a", "b", "a"}, "replicate label \"a\" stands in 2 blocks of columns (2-3, 5)"},
        {{"ctl", "ctl", "trt", "ctl"}, "replicate label \"ctl\" stands in 2 blocks of columns (2-3, 5)"},
        {{"r1", "r2", "r1", "r2", "r1"}, "replicate label \"r1\" stands in 3 blocks of columns (2, 4, 6)"},
    };
    for (const Case &c : cases) {
        TempDir d;
        std::string fn = d.file("data.txt");
        std::vector<std::string> times;
        for (size_t j = 0; j < c.labels.size(); j++) times.push_back(std::to_string(j + 1));
        write_file(fn, one_object(c.labels, times));
        expect_input_error(read_in_child(fn),
                           "Data file \"" + fn + "\": " + c.says +
                               "; each replicate's columns must stand together. KORVEL-PREP puts them together (see "
                               "KORVEL-PREP --help).",
                           c.says);
    }
}

TEST(TSdatARead, UnsortedTimesAndGridSetByOneReplicate)
{
    TempDir d;
    // The time cells may have blanks around them or a plus sign. Time 7 occurs only in replicate
    // s, yet it stretches the grid of r to 7 points too.
    Own<TSdatA> Ys = read_bytes(d, one_object({"r", "r", "r", "s", "s"}, {"3", "1", "2", " 7 ", "+5"}));
    const TSdat *Y0 = TSdatA_get(Ys.get(), 0), *Y1 = TSdatA_get(Ys.get(), 1);
    EXPECT_EQ(times_of(Y0), (std::vector<int>{3, 1, 2}));
    // Column 0 holds time 3, column 1 time 1 and column 2 time 2, so reading by time gives columns
    // 1, 2, 0, and the four times that r lacks give -1.
    EXPECT_EQ(map_of(Y0), (std::vector<int>{1, 2, 0, -1, -1, -1, -1}));
    EXPECT_EQ(times_of(Y1), (std::vector<int>{7, 5}));
    EXPECT_EQ(map_of(Y1), (std::vector<int>{-1, -1, -1, -1, 1, -1, 0}));
    EXPECT_EQ(TSdat_get_ntp(Y0), 7);
}

TEST(TSdatARead, CellZeroOfHeaderRowsMayHoldAnything)
{
    TempDir d;
    // The first cell is empty in the label row and has blanks in the time row. The object's name
    // is empty too; that draws a warning on standard error but does not stop the reading.
    Own<TSdatA> Ys = read_bytes(d, "\ta\na b c\t2\n\t1.5\n");
    EXPECT_EQ(TSdatA_get_nsamp(Ys.get()), 1);
    EXPECT_EQ(TSdat_get_ntp(TSdatA_get(Ys.get(), 0)), 2);
    EXPECT_STREQ(TSdatA_get_name(Ys.get(), 0), "");
    EXPECT_EQ(TSdat_get_elm2(TSdatA_get(Ys.get(), 0), 0, 0), 1.5);
}

TEST(TSdatARead, AcceptsDecimalNumbersInEveryNotation)
{
    // The extremes matter most here: 1e-400 is too small for a double and becomes 0 without an
    // error, 1e-310 must survive as a subnormal number, and the largest finite double must not
    // count as overflow.
    const std::vector<std::pair<std::string, double>> cases = {
        {"2.5e-3", 2.5e-3}, {" -0.125 ", -0.125}, {"+3", 3.0},     {"1E2", 100.0},
        {".5", 0.5},        {"7.", 7.0},          {"-1.5e+2", -150}, {"0008.25", 8.25},
        {"1e-400", 0.0},    {"2.385", 2.385},     {"1e-310", 1e-310}, {"-1.7976931348623157e308", -1.7976931348623157e308},
        {"8.430422044658101", 8.430422044658101}, {"+0.1", 0.1},
    };
    std::vector<std::string> labels, times;
    std::string values = "obj";
    for (size_t j = 0; j < cases.size(); j++) {
        labels.push_back("a");
        times.push_back(std::to_string(j + 1));
        values += "\t" + cases[j].first;
    }
    std::string file = one_object(labels, times);
    // Keeps the two header rows made by one_object and replaces its object row. The cut at obj
    // works because no label or time contains that text.
    file = file.substr(0, file.find("obj")) + values + "\n";
    TempDir d;
    Own<TSdatA> Ys = read_bytes(d, file);
    for (size_t j = 0; j < cases.size(); j++)
        EXPECT_EQ(TSdat_get_elm2(TSdatA_get(Ys.get(), 0), 0, static_cast<int>(j)), cases[j].second) << cases[j].first;
}

TEST(TSdatARead, WarnsOncePerRepeatedTimeAndUsesTheLastColumn)
{
    TempDir d;
    // Replicate a has time 2 in three columns (0, 2 and 3) and must still cause one warning, not
    // two; replicate b has time 3 in columns 1 and 2.
    write_file(d.file("data.txt"), one_object({"a", "a", "a", "a", "b", "b", "b"}, {"2", "1", "2", "2", "1", "3", "3"}));
    std::string fn = d.file("data.txt");
    RunResult r = run_in_child([&] {
        Own<TSdatA> Ys(TSdatA_read(fn.c_str()));
        const TSdat *Y0 = TSdatA_get(Ys.get(), 0), *Y1 = TSdatA_get(Ys.get(), 1);
        /* status 0 only when the later columns are the ones in use and both replicates keep
         * every column */
        bool ok = TSdat_get_time_index(Y0, 2) == 3 && TSdat_get_time_index(Y1, 3) == 2 &&
                  TSdat_get_notp(Y0) == 4 && TSdat_get_notp(Y1) == 3 && TSdatA_get_nsamp(Ys.get()) == 7 &&
                  TSdat_get_elm2(Y0, 0, 0) == 0.25 && TSdat_get_dat(Y0, 2) == TSdat_get_dat_midx(Y0, 3);
        // Status 2 keeps a wrong result apart from a refusal by the reader, which exits with 1.
        if (!ok) exit(2);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The replicates are named by number from 1, not by label, and the warnings come in replicate
    // order.
    EXPECT_EQ(r.err, "Warning: data file \"" + fn +
                         "\": replicate 1 lists time 2 in more than one column; only the last of them is used.\n"
                         "Warning: data file \"" + fn +
                         "\": replicate 2 lists time 3 in more than one column; only the last of them is used.\n");
}

TEST(TSdatARead, NoWarningWithoutRepeatedTimes)
{
    TempDir d;
    // Time 1 occurs in both replicates of this file, which is no repeat: times are compared only
    // within a replicate.
    write_file(d.file("data.txt"), kWorked);
    std::string fn = d.file("data.txt");
    RunResult r = run_in_child([&] { TSdatA_free(TSdatA_read(fn.c_str())); });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

/* Names that pandas and R read as missing values: each reader warns once, naming ten of them with
 * their lines, and keeps every object under its name. */
TEST(TSdatARead, WarnsOnceOfNamesThatReadAsMissingValues)
{
    struct Case {
        std::vector<std::string> names;
        std::string said; /* after "Warning: data file "<fn>": " */
    } cases[] = {
        {{"g1", "NA", "g3"}, "gene name \"NA\" (line 4) reads as a missing value in pandas and R, which then lose the "
                             "gene in the result tables; rename it.\n"},
        {{"", "null", "NaN", "na", "None"},
         "gene names \"\" (line 3), \"null\" (line 4), \"NaN\" (line 5) and \"None\" (line 7) read as missing values in "
         "pandas and R, which then lose these genes in the result tables; rename them.\n"},
        {{"#N/A", "#N/A N/A", "#NA", "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN", "<NA>", "N/A", "n/a",
          "g", "nan", "NULL"},
         "gene names \"#N/A\" (line 3), \"#N/A N/A\" (line 4), \"#NA\" (line 5), \"-1.#IND\" (line 6), \"-1.#QNAN\" "
         "(line 7), \"-NaN\" (line 8), \"-nan\" (line 9), \"1.#IND\" (line 10), \"1.#QNAN\" (line 11), \"<NA>\" "
         "(line 12) and 4 more read as missing values in pandas and R, which then lose these genes in the result "
         "tables; rename them.\n"},
        {{"NA1", "nA", "NONE", " NA", "Nan"}, ""},
    };
    for (const Case &c : cases) {
        std::string text = "L\ta\ta\nT\t1\t2\n";
        for (size_t i = 0; i < c.names.size(); i++) text += c.names[i] + "\t" + std::to_string(i) + ".5\t-1.25\n";
        TempDir d;
        const std::string fn = d.file("data.txt");
        write_file(fn, text);
        const std::string want = c.said.empty() ? "" : "Warning: data file \"" + fn + "\": " + c.said;
        /* both readers, the values and names kept */
        RunResult r = run_in_child([&] {
            Own<TSdatA> Ys(TSdatA_read(fn.c_str()));
            Own<Table> t(Table_read(fn.c_str()));
            // The second reader works from a table already in memory and gets the file name as
            // well, which its warning must show just as the first reader's does.
            Own<TSdatA> Zs(Table_to_TSdatA2(t.get(), fn.c_str()));
            for (const TSdatA *X : {Ys.get(), Zs.get()})
                for (size_t i = 0; i < c.names.size(); i++)
                    if (TSdatA_get_name(X, static_cast<int>(i)) != c.names[i] ||
                        TSdat_get_elm2(TSdatA_get(X, 0), static_cast<int>(i), 0) != static_cast<double>(i) + 0.5)
                        exit(2);
        });
        EXPECT_EQ(r.status, 0) << c.said;
        // Each reader writes the same warning once, so the stream holds it twice; for harmless
        // names both halves are empty.
        EXPECT_EQ(r.err, want + want) << c.said;
    }
    for (const char *n : {"NA", "", "null", "<NA>"}) EXPECT_EQ(TSdat_name_reads_as_missing(n), TRUE) << n;
    for (const char *n : {"na", "NA ", "Null", "N/a", "none"}) EXPECT_EQ(TSdat_name_reads_as_missing(n), FALSE) << n;
}

TEST(TSdatAReadDeathTest, RejectsBadTimeCells)
{
    const std::string notint = "\" is not an integer of at least 1.";
    const std::string large = "\" is larger than the largest time point this program handles, 100000.";
    // Digits alone decide between the two messages: a value far beyond the range of int, even of
    // 64 bits, must be reported as too large and not as a non-integer. 100001 is the first time
    // past the limit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"0", notint},   {"-1", notint}, {"1.5", notint}, {"abc", notint},           {"", notint},
        {"  ", notint},  {"2x", notint}, {"1e2", notint}, {"+", notint},             {"3 4", notint},
        {"0x10", notint}, {"NA", notint}, {"NaN", notint}, {"100001", large}, {"1000000000", large},
        {"99999999999999999999", large},
    };
    for (const auto &c : cases) {
        TempDir d;
        std::string fn = d.file("data.txt");
        write_file(fn, one_object({"a", "a", "a"}, {"1", "2", c.first}));
        /* a time that is a number all the same gets a line on what to do after the message */
        const bool number = c.first == "0" || c.first == "-1" || c.first == "1.5" || c.first == "1e2";
        const std::string hint = number ? "\nThe time points must be whole numbers from 1; KORVEL-PREP maps other times "
                                          "(0, fractions, hours) onto that grid (see KORVEL-PREP --help)."
                                        : "";
        expect_input_error(read_in_child(fn),
                           "Data file \"" + fn + "\", line 2, column 4: time \"" + c.first + c.second + hint, c.first);
    }
}

TEST(TSdatAReadDeathTest, RejectsCellsThatAreNotFiniteDecimals)
{
    /* NA, NaN and empty cells are missing values, not errors (MissingCells below) */
    const std::vector<std::string> bad = {"inf", "-Infinity", "N/A", "NA0", "nana", "0x1A", "1.2x",
                                          "1e", "1e+", "--1", "1 2", ".", "-", "e5", "1,5", "1.2.3"};
    for (const std::string &b : bad) {
        TempDir d;
        /* the bad cell is the second value of the second object: line 4, column 3 */
        std::string fn = d.file("data.txt");
        write_file(fn, "l\ta\ta\nt\t1\t2\ng1\t1\t2\ng2\t3\t" + b + "\n");
        expect_input_error(read_in_child(fn),
                           "Data file \"" + fn + "\", line 4, column 3: value \"" + b + "\" is not a decimal number.", b);
    }
    TempDir d;
    std::string fn = d.file("data.txt");
    // This cell is a well-formed decimal that overflows a double, so it gets a message of its own;
    // 1e-400, at the other end, is accepted as 0.
    write_file(fn, "l\ta\nt\t1\ng1\t-1e999\n");
    expect_input_error(read_in_child(fn),
                       "Data file \"" + fn + "\", line 3, column 2: value \"-1e999\" is too large in magnitude to be a finite number.",
                       "-1e999");
}

TEST(TSdatARead, MissingCellsAreHeldAsZeroAndListedByColumn)
{
    /* rep a: columns 1, 2; rep b: columns 1 (time 2 of every object missing: no column there), 2 */
    TempDir d;
    std::string fn = d.file("data.txt");
    // Each of the three objects has two missing cells, one in each replicate, which makes the 6 in
    // the message. The spellings cover both cases, blanks around the word, an empty cell and a
    // cell of blanks.
    write_file(fn, "l\ta\ta\tb\tb\nt\t1\t2\t2\t1\n"
                   "g1\tNA\t2\t\t4\ng2\t3\t nan \tNaN\t5\ng3\t1\tna\t  \t6\n");
    RunResult r = run_in_child([&] {
        Own<TSdatA> Ys(TSdatA_read(fn.c_str()));
        const TSdat *a = TSdatA_get(Ys.get(), 0), *b = TSdatA_get(Ys.get(), 1);
        // Indexed by replicate, object and column. In b the whole first column is missing, while
        // in a each column keeps at least one value.
        const bool miss[2][3][2] = {{{true, false}, {false, true}, {false, true}}, {{true, false}, {true, false}, {true, false}}};
        for (int m = 0; m < 2; m++)
            for (int i = 0; i < 3; i++)
                for (int k = 0; k < 2; k++) {
                    const TSdat *Y = m == 0 ? a : b;
                    if ((TSdat_is_missing(Y, i, k) == TRUE) != miss[m][i][k]) exit(10 + 4 * m + 2 * i + k);
                    // A missing cell reads as 0, the same as a measured zero, so a caller has to
                    // ask TSdat_is_missing to tell them apart.
                    if (miss[m][i][k] && TSdat_get_elm2(Y, i, k) != 0.0) exit(30);
                }
        if (TSdat_get_elm2(b, 2, 1) != 6.0 || TSdat_get_elm2(a, 1, 0) != 3.0) exit(31);
        // Time 2 of b has a column in the file, but with no value in it the time counts as
        // unobserved. Time 1 stands in the second column and stays observed.
        if (TSdat_is_observed(b, 2) != FALSE || TSdat_is_observed(b, 1) != TRUE) exit(32);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // Missing values are summed up in a single line for the file, and the reading still succeeds.
    EXPECT_EQ(r.err, "Data file \"" + fn + "\": 6 missing values (NA, NaN or empty cells) in 3 objects.\n");
}

TEST(TSdatAReadDeathTest, ReportsTheFirstBadCellInFileOrder)
{
    TempDir d;
    std::string fn = d.file("data.txt");
    write_file(fn, "l\ta\tb\nt\t1\t1\ng1\t1\tx\ng2\ty\t2\n");
    expect_input_error(read_in_child(fn), "Data file \"" + fn + "\", line 3, column 3: value \"x\" is not a decimal number.",
                       "x before y");
    // The same path is overwritten, now with a bad time as well as a bad value: the time row is
    // checked before the object rows.
    write_file(fn, "l\ta\tb\nt\t0\t1\ng1\t1\tx\n");
    expect_input_error(read_in_child(fn),
                       "Data file \"" + fn + "\", line 2, column 2: time \"0\" is not an integer of at least 1.\nThe time "
                       "points must be whole numbers from 1; KORVEL-PREP maps other times (0, fractions, hours) onto that "
                       "grid (see KORVEL-PREP --help).",
                       "time before value");
}

TEST(TSdatAReadDeathTest, RejectsFilesTooSmallOrGridsTooLarge)
{
    const std::string lines = "; it needs a line of replicate labels, a line of time points and at least one object line.";
    const std::string cells = "; it needs a name cell and at least one sample column.";
    // Equal labels that do not touch count as separate runs here, giving 101 replicates, and 101 *
    // 100000 = 10100000 exceeds the limit of 10000000. These labels are split into blocks too, so
    // the expected message also shows that the grid size is checked before that.
    std::vector<std::string> alternating; /* 101 replicates of one column */
    for (int j = 0; j < 101; j++) alternating.push_back(j % 2 ? "b" : "a");
    // Three empty lines are enough lines, so that file fails on its cells instead; the count of
    // lines is judged first.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", " has 0 lines" + lines},
        {"l\ta\n", " has 1 line" + lines},
        {"l\ta\nt\t1\n", " has 2 lines" + lines},
        {"l\nt\ng1\n", " has 1 cell per line" + cells},
        {"\n\n\n", " has 0 cells per line" + cells},
        {one_object(alternating, std::vector<std::string>(101, "100000")),
         ": 101 replicates on a grid of 100000 time points would need more than 10000000 grid entries; the time "
         "points are too large."},
    };
    for (const auto &c : cases) {
        TempDir d;
        std::string fn = d.file("data.txt");
        write_file(fn, c.first);
        expect_input_error(read_in_child(fn), "Data file \"" + fn + "\"" + c.second, c.first);
    }
    // No file is written for this name. The message begins with File rather than Data file, unlike
    // the errors about contents.
    expect_input_error(read_in_child("no-such-data.txt"), "File \"no-such-data.txt\": Not Found.", "missing");
}

TEST(TSdatARead, GridReachesTheLargestTimePointHandled)
{
    TempDir d;
    // 100000 is itself accepted, and one replicate needs only 100000 grid entries, well under the
    // total limit. The largest time comes first in the file, so it maps to column 0.
    Own<TSdatA> Ys = read_bytes(d, one_object({"a", "a"}, {"100000", "1"}));
    const TSdat *Y = TSdatA_get(Ys.get(), 0);
    EXPECT_EQ(TSdat_get_ntp(Y), 100000);
    EXPECT_EQ(TSdat_get_time_index(Y, 100000), 0);
    EXPECT_EQ(TSdat_is_observed(Y, 99999), FALSE);
}

/* A replicate of 2 objects on the grid 1..4 observed at 1, 2 and 4, filled by hand. */
Own<TSdat> small_replicate()
{
    // The arguments are objects, columns and grid points. itimes[n - 1] belongs to time n, and
    // both arrays must be filled before the lookups mean anything. The data values are not set
    // here, so tests may compare the column pointers but not rely on the numbers.
    Own<TSdat> Y(TSdat_new(2, 3, 4));
    const int times[3] = {1, 2, 4}, itimes[4] = {0, 1, -1, 2};
    for (int k = 0; k < 3; k++) Y->times[k] = times[k];
    for (int n = 0; n < 4; n++) Y->itimes[n] = itimes[n];
    return Y;
}

TEST(TSdatDeathTest, LookupsOutsideTheGridOrUnobservedFail)
{
    auto Y = small_replicate();
    EXPECT_EQ(TSdat_get_nobj(Y.get()), 2);
    EXPECT_EQ(TSdat_get_dat(Y.get(), 4), TSdat_get_dat_midx(Y.get(), 2));
    // EXPECT_EXIT runs its statement in a child process, so each failed precondition ends only
    // that child and the next line still runs. Time 3 lies on the grid but has no column, unlike
    // times 5 and 0 below, which lie outside it.
    EXPECT_EXIT(TSdat_get_dat(Y.get(), 3), testing::ExitedWithCode(1), "precondition failed: .*TSdat_is_observed");
    EXPECT_EXIT(TSdat_is_observed(Y.get(), 5), testing::ExitedWithCode(1), "precondition failed: .*n <= TSdat_get_ntp");
    EXPECT_EXIT(TSdat_is_observed(Y.get(), 0), testing::ExitedWithCode(1), "precondition failed: 1 <= n");
    // Columns are 0 to 2, so 3 is the first index past the end; likewise object 2 below, where
    // there are two objects.
    EXPECT_EXIT(TSdat_get_time(Y.get(), 3), testing::ExitedWithCode(1), "precondition failed: .*tidx < TSdat_get_notp");
    EXPECT_EXIT(TSdat_get_elm2(Y.get(), 2, 0), testing::ExitedWithCode(1), "precondition failed: .*i < TSdat_get_nobj");
    /* a fresh replicate whose map was never filled claims a column out of range */
    Y->itimes[2] = 3;
    // Time 3 now points to column 3 of a replicate with three columns. The lookup must check the
    // stored entry and not only its argument, or callers would read past the data.
    EXPECT_EXIT(TSdat_get_time_index(Y.get(), 3), testing::ExitedWithCode(1), "precondition failed: .*k < TSdat_get_notp");
}

}  // namespace
