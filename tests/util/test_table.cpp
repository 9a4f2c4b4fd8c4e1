#include "util/table.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"

namespace {

struct TableDeleter {
    void operator()(Table *t) const { Table_free(t); }
};
using TablePtr = std::unique_ptr<Table, TableDeleter>;

std::string cell(const Table *t, int i, int j)
{
    char *c = Table_to_Cstr(t, i, j);
    std::string s(c);
    free(c);
    return s;
}

/* Reads the bytes as a table in a child and returns what the user sees. */
RunResult read_in_child(const std::string &bytes)
{
    TempDir d;
    write_file(d.file("t.txt"), bytes);
    return run_in_child([&] { Table_free(Table_read(d.file("t.txt").c_str())); });
}

TEST(TableRead, HoldsCellsRowByRow)
{
    TempDir d;
    write_file(d.file("a"), "1\n2\n3");
    TablePtr t(Table_read(d.file("a").c_str()));
    EXPECT_EQ(Table_get_nrow(t.get()), 3);
    EXPECT_EQ(Table_get_ncol(t.get()), 1);
    EXPECT_EQ(Table_get_int(t.get(), 2, 0), 3);

    write_file(d.file("b"), "x\t 5\t3.7\t\r\nTRUE\tFALSE\t2.5e-3\t\r\n");
    write_file(d.file("c"), "x\t 5\t3.7\t\nTRUE\tFALSE\t2.5e-3\t\n");
    TablePtr b(Table_read(d.file("b").c_str())), c(Table_read(d.file("c").c_str()));
    ASSERT_EQ(Table_get_ncol(b.get()), 4);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(cell(b.get(), i, j), cell(c.get(), i, j)) << i << "," << j;
    EXPECT_EQ(Table_get_int(b.get(), 0, 1), 5);
    EXPECT_EQ(cell(b.get(), 0, 1), " 5");
    EXPECT_EQ(Table_get_int(b.get(), 0, 2), 3);
    EXPECT_EQ(Table_get_double(b.get(), 0, 3), 0.0);
    EXPECT_DOUBLE_EQ(Table_get_double(b.get(), 1, 2), 0.0025);
    EXPECT_EQ(Table_get_bool(b.get(), 1, 0), 1);
    EXPECT_EQ(Table_get_bool(b.get(), 1, 1), 0);
}

TEST(TableReadDeathTest, ReportsUnequalLinesAsTheUserSeesThem)
{
    const std::string tail = " is different from preceding lines. Abort.\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\nc\n", "The cloumn size of line 2" + tail},
        {"a\nb\nc\n\n", "The cloumn size of line 4" + tail},
        {"a\tb\t\nc\td\n", "The cloumn size of line 2" + tail},
        {"a\n\nb\n", "The cloumn size of line 2" + tail},
    };
    for (const auto &c : cases) {
        RunResult r = read_in_child(c.first);
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_EQ(r.out, c.second) << c.first;
        EXPECT_EQ(r.err, "") << c.first;
    }
}

TEST(TableReadDeathTest, MissingFileAndEmptyTable)
{
    EXPECT_EXIT(Table_read("no-such-table.txt"), testing::ExitedWithCode(1),
                "^File \"no-such-table.txt\": Not Found.\n$");
    TempDir d;
    write_file(d.file("e"), "");
    write_file(d.file("n"), "\n\n");
    TablePtr e(Table_read(d.file("e").c_str())), n(Table_read(d.file("n").c_str()));
    EXPECT_EXIT(Table_get_nrow(e.get()), testing::ExitedWithCode(1), "precondition failed: t->nr > 0");
    EXPECT_EQ(n->nr, 2);
    EXPECT_EXIT(Table_get_int(n.get(), 0, 0), testing::ExitedWithCode(1), "precondition failed: t->nc > 0");
    EXPECT_EXIT(Table_get(n.get(), 2, 0), testing::ExitedWithCode(1), "Table_get_nrow");
}

TEST(TableGetBoolDeathTest, AcceptsOnlyExactWords)
{
    TempDir d;
    write_file(d.file("b"), "TRUE \ntrue\nFALSE\n");
    TablePtr t(Table_read(d.file("b").c_str()));
    for (int row : {0, 1}) {
        RunResult r = run_in_child([&] { Table_get_bool(t.get(), row, 0); });
        EXPECT_EQ(r.status, 1) << row;
        EXPECT_EQ(r.out, "Boolean values must be \"TRUE\" or \"FALSE\". Abort. \n") << row;
    }
    EXPECT_EQ(Table_get_bool(t.get(), 2, 0), 0);
}

}  // namespace
