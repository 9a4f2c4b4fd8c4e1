/* Rows whose descriptions name their settings: a row out of place is refused before anything is
 * read from it; files without such names read as before. */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings/em_settings.h"
#include "tests/common/testutil.h"
#include "util/own.h"

namespace {

/* The lines of the example settings file, each "value\tdescription". */
std::vector<std::string> example_lines()
{
    EMset s = EMset_example();
    const std::string text = EMset_text(&s);
    std::vector<std::string> lines;
    size_t at = 0;
    // Only lines ended by a line feed are taken. Index i is therefore line i + 1 of the file, the
    // number that the expected messages use.
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(text.substr(at, nl - at));
    return lines;
}

std::string join(const std::vector<std::string> &lines)
{
    std::string t;
    for (const std::string &l : lines) t += l + "\n";
    return t;
}

/* The description of a line replaced. */
std::string described(const std::string &line, const std::string &desc)
{
    // The value up to the first tab stays as it was; a line without a tab is kept whole and gains
    // one.
    return line.substr(0, line.find('\t')) + "\t" + desc;
}

// Only EMset_check runs in the child, because a refusal ends its process with status 1; the table
// is read before that, in the test's own process.
RunResult check(const std::string &text)
{
    TempDir d;
    write_file(d.file("KORVEL-EM.set"), text);
    Own<Table> t(Table_read(d.file("KORVEL-EM.set").c_str()));
    return run_in_child([&] { EMset_check(t.get(), 100); });
}

TEST(EMsetNames, RowsOutOfPlaceAreRefusedNamingThem)
{
    std::vector<std::string> swapped = example_lines();
    std::swap(swapped[2], swapped[3]); /* nstart and nloop */
    RunResult r = check(join(swapped));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"KORVEL-EM.set\", lines 3 and 4: line 3 is the row of nstart but its description names nloop, "
                     "and line 4 the row of nloop but its description names nstart: the two lines are swapped. The "
                     "rows come in a fixed order (see examples/KORVEL-EM.set).\n");

    std::vector<std::string> moved = example_lines();
    // The value stays and no second line changes, so this is one row that disagrees with its
    // description rather than a swap, and the message names a single line.
    moved[9] = described(moved[9], "lowF: lower bound of F");
    r = check(join(moved));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"KORVEL-EM.set\", line 10: this is the row of sdH, but its description names lowF (the row of "
                     "lowF is line 11). The rows come in a fixed order (see examples/KORVEL-EM.set).\n");
}

TEST(EMsetNames, FilesWithoutNamesReadAsBefore)
{
    std::vector<std::string> lines = example_lines();
    std::vector<std::string> unnamed = lines, one_bare = lines, other_word = lines, bare;
    for (std::string &l : unnamed) l = described(l, "a setting");
    std::swap(unnamed[2], unnamed[3]);
    std::swap(one_bare[2], one_bare[3]);
    one_bare[7] = one_bare[7].substr(0, one_bare[7].find('\t')) + "\t"; /* not every line has a description */
    // Here nloop stands inside the text, behind the leading word note, and must not be taken for
    // the name of row 1.
    other_word[0] = described(other_word[0], "note: nloop is line 4");
    for (const std::string &l : lines) bare.push_back(l.substr(0, l.find('\t')));
    for (const auto &text : {join(lines), join(unnamed), join(one_bare), join(other_word), join(bare)}) {
        RunResult r = check(text);
        EXPECT_EQ(r.status, 0) << text << r.err;
        EXPECT_EQ(r.err, "") << text;
    }
}

}  // namespace
