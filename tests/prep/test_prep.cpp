/* The pieces of KORVEL-PREP: the natural order of replicate labels and the two table readers. */
#include "prep/prep.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PrepNaturalLess, NumbersInLabelsCompareAsNumbers)
{
    struct Case {
        const char *a, *b;
        bool less;
    } cases[] = {{"rep2", "rep10", true}, {"rep10", "rep2", false}, {"rep02", "rep2", true}, {"A", "B", true},
                 {"r1b", "r1a", false},   {"x9y", "x10y", true},    {"rep", "rep1", true},   {"rep1", "rep1", false}};
    for (const Case &c : cases) EXPECT_EQ(Prep_natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(PrepReadTable, TabsOrCommasWithQuotesAndLineEndings)
{
    struct Case {
        std::string text;
        char sep;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"g\ta\tb\r\nx\t1\t\n", '\t', {{"g", "a", "b"}, {"x", "1", ""}}},
        {"\xEF\xBB\xBFg,a,b\nx,\"1,5\",\"say \"\"hi\"\"\"\n\n", ',', {{"g", "a", "b"}, {"x", "1,5", "say \"hi\""}}},
        {"one\ntwo\n", '\t', {{"one"}, {"two"}}},
        /* R's write.table: every name in quotes, in a tab-separated file */
        {"\"g\"\t\"A 1\"\t\"b\"\n\"x\"\t1.5\tNA\n", '\t', {{"g", "A 1", "b"}, {"x", "1.5", "NA"}}},
        /* a quoted line break, CR LF line ends, spaces around cells */
        {"g , a\r\nx, \"two\nlines\" \r\ny,2\r\n", ',', {{"g", "a"}, {"x", "two\nlines"}, {"y", "2"}}},
    };
    for (const Case &c : cases) {
        PrepTable t;
        std::string why;
        ASSERT_EQ(Prep_read_table(c.text, &t, &why), 1) << why;
        EXPECT_EQ(t.sep, c.sep);
        EXPECT_EQ(t.rows, c.rows);
    }
    PrepTable t;
    std::string why;
    EXPECT_EQ(Prep_read_table("g,a\nx,\"open\n", &t, &why), 0);
    EXPECT_EQ(why, "line 2 opens a quote it does not close");
    EXPECT_EQ(Prep_read_table("g\ta\n\nx\t1\n", &t, &why), 0);
    EXPECT_EQ(why, "line 2 is empty");
    /* lines are counted in the text, a quoted line break included */
    EXPECT_EQ(Prep_read_table("g,a\nx,\"1\n2\"\r\n\r\ny,3\n", &t, &why), 0);
    EXPECT_EQ(why, "line 4 is empty");
    EXPECT_EQ(Prep_read_table("g,a\nx,1\ny,ab\"c\n", &t, &why), 0);
    EXPECT_EQ(why.rfind("line 3 has a double quote inside a cell that is not in quotes", 0), 0u) << why;
    EXPECT_EQ(Prep_read_table("g\ta\n\"x\"y\t1\n", &t, &why), 0);
    EXPECT_EQ(why.rfind("line 2 has a double quote", 0), 0u) << why;
}

/* Text that is not UTF-8: UTF-16 by its byte-order mark or by NUL bytes in every second place of
 * its first characters; any other NUL byte by its line (a quoted line break counts), zero bytes
 * throughout included. */
TEST(PrepReadTable, RefusesUtf16AndNulBytesBeforeCuttingCells)
{
    using S = std::string;
    const S nul = " holds a NUL byte; save the file as plain text (ASCII or UTF-8)";
    const S le = "it looks like UTF-16 LE text (every second byte is a NUL byte); save it as UTF-8";
    const S be = "it looks like UTF-16 BE text (every second byte is a NUL byte); save it as UTF-8";
    const std::vector<std::pair<S, S>> cases = {
        {S("\xFF\xFE", 2), "it is UTF-16 LE text (it starts with that byte-order mark); save it as UTF-8"},
        {S("\xFE\xFFg,a\n"), "it is UTF-16 BE text (it starts with that byte-order mark); save it as UTF-8"},
        {S("g\0,\0a\0\n\0", 8), le},
        {S("\0g\0,\0a\0\n", 8), be},
        {S("g\0,\0\xE4\x8C\x80\0", 8), le}, /* a character of neither byte zero among them */
        {S("a\0", 2), "line 1" + nul},
        {S(4096, '\0'), "line 1" + nul},
        {S("\xEF\xBB\xBF" "g,a\nx,\"1\n2\"\ny,3\0\n", 20), "line 4" + nul},
        {S("g,a\nx,1\n", 8) + S(1, '\0') + S(100, 'x'), "line 3" + nul},
    };
    for (const auto &c : cases) {
        PrepTable t;
        std::string why;
        EXPECT_EQ(Prep_read_table(c.first, &t, &why), 0) << c.second;
        EXPECT_EQ(why, c.second);
        EXPECT_TRUE(t.rows.empty());
    }
}

} // namespace
