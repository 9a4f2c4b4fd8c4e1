/* ReportUtf8_escape against the well-formed sequences of UTF-8: each byte outside one as \xNN,
 * every well-formed sequence kept, at the ends of the text too. */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/report_utf8.h"
#include "util/util.h"

TEST(ReportUtf8Escape, KeepsWellFormedSequencesAndEscapesEveryOtherByte)
{
    struct Case {
        std::string text, shown;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"plain ASCII \\x41", "plain ASCII \\x41"},                           /* a backslash is text */
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},                           /* two bytes */
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "\xe2\x82\xac \xf0\x9f\x98\x80"},   /* three and four */
        {"\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xef\xbf\xbf\xf4\x8f\xbf\xbf"},     /* U+FFFF, U+10FFFF */
        {std::string("a\0b", 3), std::string("a\0b", 3)},                    /* NUL is a character */
        {"g\xff" "1", "g\\xFF1"},                                             /* never in UTF-8 */
        {"\x80x", "\\x80x"},                                                  /* a lone continuation */
        {"\xc3(", "\\xC3("},                                                  /* a lead without its continuation */
        {"\xc0\x80", "\\xC0\\x80"},                                           /* overlong NUL */
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},                                  /* overlong '/' */
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},                                  /* a surrogate */
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},                         /* above U+10FFFF */
        {"\xf5\x80\x80\x80", "\\xF5\\x80\\x80\\x80"},
        {"end \xe2\x82", "end \\xE2\\x82"},                                   /* cut at the end */
        {"\xe9t\xc3\xa9", "\\xE9t\xc3\xa9"},                                  /* Latin-1 beside UTF-8 */
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ReportUtf8_escape(c.text), c.shown) << c.shown;
        EXPECT_EQ(ReportUtf8_is_valid(c.text), c.text == c.shown ? TRUE : FALSE) << c.shown;
        EXPECT_EQ(ReportUtf8_is_valid(ReportUtf8_escape(c.text)), TRUE) << c.shown;
    }
}
