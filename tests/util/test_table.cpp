/*
 * Checks how Table_read splits a text file into rows of tab-separated cells and how the getters
 * convert a cell when it is asked for. Input that is refused ends the process with status 1, so
 * those cases run in a child or under EXPECT_EXIT. Messages go to stdout or stderr depending on
 * the check, and where both are captured they are compared apart.
 */
#include "util/table.h"

#include <cstdlib>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "tests/util/fifo_feed.h"

namespace {

std::string cell(const Table *t, int i, int j)
{
    // The text belongs to the caller, so it is copied into a string before being freed.
    char *c = Table_to_Cstr(t, i, j);
    std::string s(c);
    free(c);
    return s;
}

TEST(TableRead, HoldsCellsRowByRow)
{
    TempDir d;
    // The last line has no line feed and still counts as a row.
    write_file(d.file("a"), "1\n2\n3");
    Own<Table> t(Table_read(d.file("a").c_str()));
    EXPECT_EQ(Table_get_nrow(t.get()), 3);
    EXPECT_EQ(Table_get_ncol(t.get()), 1);
    EXPECT_EQ(Table_get_int(t.get(), 2, 0), 3);

    // The tab at the end of each line opens a fourth, empty cell. The carriage return before the
    // line feed must not end up in it, which the comparison with the LF file shows.
    write_file(d.file("b"), "x\t 5\t3.7\t\r\nTRUE\tFALSE\t2.5e-3\t\r\n");
    write_file(d.file("c"), "x\t 5\t3.7\t\nTRUE\tFALSE\t2.5e-3\t\n");
    Own<Table> b(Table_read(d.file("b").c_str())), c(Table_read(d.file("c").c_str()));
    ASSERT_EQ(Table_get_ncol(b.get()), 4);
    for (int i = 0; i < 2; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(cell(b.get(), i, j), cell(c.get(), i, j)) << i << "," << j;
    EXPECT_EQ(Table_get_int(b.get(), 0, 1), 5);
    // The blank is kept in the cell's text; only the conversion to a number skips it.
    EXPECT_EQ(cell(b.get(), 0, 1), " 5");
    // Converting 3.7 to an integer drops the fraction, and an empty cell reads as 0.0.
    EXPECT_EQ(Table_get_int(b.get(), 0, 2), 3);
    EXPECT_EQ(Table_get_double(b.get(), 0, 3), 0.0);
    EXPECT_DOUBLE_EQ(Table_get_double(b.get(), 1, 2), 0.0025);
    EXPECT_EQ(Table_get_bool(b.get(), 1, 0), 1);
    EXPECT_EQ(Table_get_bool(b.get(), 1, 1), 0);
}

TEST(TableReadDeathTest, ReportsUnequalLinesAsTheUserSeesThem)
{
    const std::string tail = " is different from preceding lines. Abort.\n";
    struct Case {
        std::string bytes, out, err; /* err: the line naming the file, after its path */
    };
    const std::vector<Case> cases = {
        {"a\tb\nc\n", "The cloumn size of line 2" + tail, ": line 2 has 1 cell, line 1 has 2.\n"},
        {"a\nb\nc\n\n", "The cloumn size of line 4" + tail, ": line 4 is empty, line 1 has 1 cell.\n"},
        {"a\tb\t\nc\td\n", "The cloumn size of line 2" + tail, ": line 2 has 2 cells, line 1 has 3.\n"},
        {"a\n\nb\n", "The cloumn size of line 2" + tail, ": line 2 is empty, line 1 has 1 cell.\n"},
        {"\n\ta\n", "The cloumn size of line 2" + tail, ": line 2 has 2 cells, line 1 is empty.\n"},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("t.txt"), c.bytes);
        // Table_free is reached only if the file is accepted, and the child would then not end
        // with status 1.
        RunResult r = run_in_child([&] { Table_free(Table_read(d.file("t.txt").c_str())); });
        EXPECT_EQ(r.status, 1) << c.bytes;
        EXPECT_EQ(r.out, c.out) << c.bytes;
        EXPECT_EQ(r.err, "\"" + d.file("t.txt") + "\"" + c.err) << c.bytes;
    }
}

TEST(TableRead, SkipsAByteOrderMarkAtTheStartOfTheFileOnly)
{
    TempDir d;
    // The literal is split after the mark because a hex escape takes every hex digit that follows:
    // joined, \xBF and 5 would be read as one escape.
    write_file(d.file("a"), "\xEF\xBB\xBF" "5\tx\r\n6\t\xEF\xBB\xBF" "y\r\n");
    Own<Table> a(Table_read(d.file("a").c_str()));
    ASSERT_EQ(Table_get_ncol(a.get()), 2);
    EXPECT_EQ(cell(a.get(), 0, 0), "5");
    EXPECT_EQ(Table_get_int(a.get(), 0, 0), 5);
    // The same three bytes further on are ordinary text and stay in the cell.
    EXPECT_EQ(cell(a.get(), 1, 1), "\xEF\xBB\xBF" "y");
    /* a mark alone on the first line leaves an empty line */
    write_file(d.file("b"), "\xEF\xBB\xBF\n\n");
    Own<Table> b(Table_read(d.file("b").c_str()));
    EXPECT_EQ(b->nr, 2);
    EXPECT_EQ(b->nc, 0);
}

TEST(TableReadDeathTest, RefusesNulBytesLoneCarriageReturnsAndUnreadableFiles)
{
    // Strings holding NUL bytes need an explicit length, since construction from a plain literal
    // stops at the first one. In the last row the 7 takes in the literal's own terminating NUL.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\tb\rc\td\r", "\", line 1: a carriage return is not followed by a line feed; save the file with LF or CR "
                             "LF line ends.\n"},
        {"a\tb\r\nc\rd\n", "\", line 2: a carriage return is not followed by a line feed; save the file with LF or "
                                "CR LF line ends.\n"},
        {std::string("a\nb\0\n", 5), "\", line 2 holds a NUL byte; save the file as plain text (ASCII or UTF-8).\n"},
        {std::string("\xFF\xFE" "a\0\n\0", 7), "\", line 1 holds a NUL byte; save the file as plain text (ASCII or "
                                                "UTF-8).\n"},
    };
    for (const auto &c : cases) {
        TempDir d;
        std::string fn = d.file("t.txt");
        write_file(fn, c.first);
        RunResult r = run_in_child([&] { Table_free(Table_read(fn.c_str())); });
        EXPECT_EQ(r.status, 1) << c.first;
        EXPECT_EQ(r.out, "") << c.first;
        EXPECT_EQ(r.err, "\"" + fn + c.second) << c.first;
    }
    TempDir d;
    // A directory can be opened for reading on Linux but not read, so this reaches the read error
    // and not the message for a missing file.
    RunResult r = run_in_child([&] { Table_free(Table_read(d.path().c_str())); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "\"" + d.path() + "\": the file cannot be read: Is a directory.\n");
}

/* A file of zero bytes (or a binary file) is refused at its first NUL byte, not after its lines
 * have been read whole: here 64 MiB follow on the same line, of which the reader takes little. */
TEST(TableReadDeathTest, StopsAtTheFirstNulByteWithoutReadingOn)
{
    for (const std::string &head : {std::string(""), std::string("a\tb\n1\t2\nc")}) {
        TempDir d;
        const std::string fn = d.file("t.txt");
        const size_t total = size_t(64) << 20;
        FifoFeed feed(fn, head, total);
        RunResult r = run_in_child([&] { Table_free(Table_read(fn.c_str())); });
        const size_t sent = feed.finish();
        EXPECT_EQ(r.status, 1) << head;
        EXPECT_EQ(r.err, "\"" + fn + "\", line " + (head.empty() ? "1" : "3") +
                             " holds a NUL byte; save the file as plain text (ASCII or UTF-8).\n");
        // The bound is 8 MiB of the 64, which leaves room for what the pipe and the reader's
        // buffer take in ahead.
        EXPECT_LT(sent, total / 8) << "the reader went on after the NUL byte";
    }
}

TEST(TableReadDeathTest, MissingFileAndEmptyTable)
{
    EXPECT_EXIT(Table_read("no-such-table.txt"), testing::ExitedWithCode(1),
                "^File \"no-such-table.txt\": Not Found.\n$");
    TempDir d;
    write_file(d.file("e"), "");
    write_file(d.file("n"), "\n\n");
    // Both reads succeed: a file of no bytes gives no rows, and two bare line feeds give two rows
    // without cells. It is the getters that refuse such tables.
    Own<Table> e(Table_read(d.file("e").c_str())), n(Table_read(d.file("n").c_str()));
    EXPECT_EXIT(Table_get_nrow(e.get()), testing::ExitedWithCode(1), "precondition failed: t->nr > 0");
    EXPECT_EQ(n->nr, 2);
    EXPECT_EXIT(Table_get_int(n.get(), 0, 0), testing::ExitedWithCode(1), "precondition failed: t->nc > 0");
    // Rows count from 0, so row 2 is one past the end of this table.
    EXPECT_EXIT(Table_get(n.get(), 2, 0), testing::ExitedWithCode(1), "Table_get_nrow");
}

TEST(TableGetBoolDeathTest, AcceptsOnlyExactWords)
{
    TempDir d;
    // Row 0 has a blank after the word and row 1 is in lower case; neither is trimmed or folded to
    // match.
    write_file(d.file("b"), "TRUE \ntrue\nFALSE\n");
    Own<Table> t(Table_read(d.file("b").c_str()));
    // One child for each row, as the first refusal ends its process. The message is expected on
    // stdout here.
    for (int row : {0, 1}) {
        RunResult r = run_in_child([&] { Table_get_bool(t.get(), row, 0); });
        EXPECT_EQ(r.status, 1) << row;
        EXPECT_EQ(r.out, "Boolean values must be \"TRUE\" or \"FALSE\". Abort. \n") << row;
    }
    EXPECT_EQ(Table_get_bool(t.get(), 2, 0), 0);
}

}  // namespace
