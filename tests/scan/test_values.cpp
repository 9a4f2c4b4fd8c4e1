/* The values of a module scan from its arguments: numbers and ranges, sorted without repeats, and
 * every malformed argument refused with the argument named. */
#include "scan/values.h"

#include <gtest/gtest.h>

#include "util/util.h"

namespace {

TEST(ScanValuesParse, NumbersAndRangesSortedWithoutRepeats)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<int> want;
    } cases[] = {
        {{"4"}, {4}},
        {{"2-8", "10", "12"}, {2, 3, 4, 5, 6, 7, 8, 10, 12}},
        {{"12", "3-5", "4", "1"}, {1, 3, 4, 5, 12}},
        {{"6-6"}, {6}},
        {{"0"}, {0}}, /* the range against the data is the program's to check */
    };
    for (const Case &c : cases) {
        std::vector<int> v;
        std::string why;
        EXPECT_EQ(ScanValues_parse(c.args, &v, &why), TRUE) << why;
        EXPECT_EQ(v, c.want) << c.args[0];
    }
}

TEST(ScanValuesParse, RefusesWhatIsNotANumberOrRange)
{
    struct Case {
        std::vector<std::string> args;
        std::string names; /* in the reason */
    } cases[] = {
        {{}, "no value"},     {{"x"}, "\"x\""},        {{"3", "2-"}, "\"2-\""}, {{"-2"}, "\"-2\""},
        {{"5-3"}, "\"5-3\""}, {{"2.5"}, "\"2.5\""},   {{"1-2-3"}, "\"1-2-3\""}, {{"+4"}, "\"+4\""},
        {{"1-999999999"}, "more values"},
    };
    for (const Case &c : cases) {
        std::vector<int> v;
        std::string why;
        EXPECT_EQ(ScanValues_parse(c.args, &v, &why), FALSE) << (c.args.empty() ? "" : c.args.back());
        EXPECT_NE(why.find(c.names), std::string::npos) << why;
    }
}

} // namespace
