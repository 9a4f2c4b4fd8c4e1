/* KORVEL-EM on data with missing cells: a column of missing cells alone is no column; an object
 * with fewer than two values in the first replicate is refused, by name. */
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

// The line feed at the end of the text adds no row. Empty cells inside a line are kept, but one
// after the last tab is not: "a\t\tb" gives three cells, "a\t" gives one.
std::vector<std::vector<std::string>> cells_of(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> row;
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) row.push_back(c);
        rows.push_back(row);
    }
    return rows;
}

// Ends every row with a line feed, so text read by cells_of can be edited and written back.
std::string text_of(const std::vector<std::vector<std::string>> &rows)
{
    std::string s;
    for (const auto &row : rows) {
        for (size_t j = 0; j < row.size(); j++) s += (j ? "\t" : "") + row[j];
        s += "\n";
    }
    return s;
}

/* The llh and iterations of every start of starts.tsv. */
std::vector<std::pair<double, std::string>> starts(const TempDir &d)
{
    std::vector<std::pair<double, std::string>> out;
    auto rows = cells_of(read_file(d.file("starts.tsv")));
    // Row 0 is the header. The llh becomes a number so that it can be compared with a tolerance;
    // the iteration count stays text and is compared exactly.
    for (size_t i = 1; i < rows.size(); i++) out.emplace_back(std::stod(rows[i][2]), rows[i][1]);
    return out;
}

TEST(KorvelEmMissing, ColumnOfMissingCellsAloneIsTheFitWithoutIt)
{
    /* small_data_text's replicate 2 leaves out time point 3: a column of NA there, in its place in
     * time order (after rep2's time 2, the 9th sample column) */
    const std::string data = small_data_text(30, 5);
    auto rows = cells_of(data);
    // Index 0 is the name column, 1 to 7 are replicate 1, and 8 and 9 are times 1 and 2 of
    // replicate 2. These checks make sure that index 10 is the place between times 2 and 4.
    ASSERT_EQ(rows[0][9], "rep2");
    ASSERT_EQ(rows[1][9], "2");
    rows[0].insert(rows[0].begin() + 10, "rep2");
    rows[1].insert(rows[1].begin() + 10, "3");
    // Rows alternate between "NA" and an empty cell, 15 of each, so both spellings are covered.
    // Together they make the 30 missing values expected in the message.
    for (size_t i = 2; i < rows.size(); i++) rows[i].insert(rows[i].begin() + 10, i % 2 ? "NA" : "");
    const std::string set = settings_text(test_settings(2, 3, 300, 2));
    TempDir with, without;
    write_file(with.file("data.txt"), text_of(rows));
    write_file(without.file("data.txt"), data);
    // Both runs get identical settings, which leaves the added column as the only difference.
    for (const TempDir *d : {&with, &without}) write_file(d->file("KORVEL-EM.set"), set);
    RunResult a = run_program(program_path("KORVEL-EM"), with.path());
    RunResult b = run_program(program_path("KORVEL-EM"), without.path());
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(a.err.find("30 missing values (NA, NaN or empty cells) in 30 objects."), std::string::npos) << a.err;
    auto sa = starts(with), sb = starts(without);
    // The sizes must agree before the loop indexes both lists.
    ASSERT_EQ(sa.size(), 3u);
    ASSERT_EQ(sa.size(), sb.size());
    for (size_t k = 0; k < sa.size(); k++) {
        // The tolerance is relative: an llh of -1000 may differ by 1e-7.
        EXPECT_NEAR(sa[k].first, sb[k].first, 1e-10 * std::fabs(sb[k].first)) << "start " << k + 1;
        EXPECT_EQ(sa[k].second, sb[k].second) << "iterations of start " << k + 1;
    }
}

TEST(KorvelEmMissing, ObjectWithFewerThanTwoValuesInTheFirstReplicateIsRefused)
{
    struct Case {
        int nmissing; /* of the 7 values of the seventh object in replicate 1 */
        std::string message;
    };
    const std::vector<Case> cases = {
        {6, "it has 1 observed value in the first replicate"},
        {7, "it has 0 observed values in the first replicate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        auto rows = cells_of(small_data_text(10, 3));
        // rows[8] is the seventh object, after two header rows, and index 0 holds its name. With
        // nmissing 6, columns 1 to 6 become NaN and column 7 keeps the one observed value.
        // Replicate 2 stays complete, so the refusal depends on the first replicate alone.
        for (int j = 1; j <= c.nmissing; j++) rows[8][static_cast<size_t>(j)] = "NaN";
        TempDir d;
        write_file(d.file("data.txt"), text_of(rows));
        write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(2, 1, 20, 1)));
        RunResult r = run_program(program_path("KORVEL-EM"), d.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Data file \"data.txt\", object \"" + rows[8][0] + "\": " + c.message +
                             "; its initial observation noise variance needs at least two that differ."),
                  std::string::npos)
            << r.err;
        // Only the two inputs may exist after the refusal. The vectors are compared in order, with
        // upper-case names first.
        EXPECT_EQ(list_dir(d.path()), (std::vector<std::string>{"KORVEL-EM.set", "data.txt"}));
    }
}

}  // namespace
