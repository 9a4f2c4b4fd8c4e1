/* The pieces of KORVEL-PREP: the natural order of replicate labels and the two table readers. */
#include "prep/prep.h"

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
}

} // namespace
