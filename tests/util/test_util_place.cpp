/* The one prefix of messages that point into a user's file. */
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

std::string place_text(const UtilPlace &at)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    util_print_place(fp, at);
    fclose(fp);
    std::string s(buf, len);
    free(buf);
    return s;
}

TEST(UtilPlace, LeavesOutWhatIsNotKnown)
{
    struct Case {
        UtilPlace at;
        const char *text;
    };
    const Case cases[] = {
        {{"Data file", "d.txt", 3, 7}, "Data file \"d.txt\", line 3, column 7: "},
        {{nullptr, "KORVEL-EM.set", 4, 0}, "\"KORVEL-EM.set\", line 4: "},
        {{"Settings file", "g.set", 0, 0}, "Settings file \"g.set\": "},
        {{nullptr, "x", 0, 5}, "\"x\": "}, /* a column without its line is not a place */
    };
    for (const Case &c : cases) EXPECT_EQ(place_text(c.at), c.text);
}

TEST(UtilPlace, FailureAtAPlaceEndsWithStatusOne)
{
    RunResult r =
        run_in_child([] { util_user_failure_at(UtilPlace{"Data file", "d.txt", 2, 4}, "time \"%s\" is bad.", "x"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Data file \"d.txt\", line 2, column 4: time \"x\" is bad.\n");
}

}  // namespace
