/*
 * Pins down byte for byte how strings, lines, cells and int lists behave, mostly through tables of
 * inputs and expected results. Text goes into a Str through make_str and comes back through
 * str_bytes, while read_lines and split run the line reader and the tab splitter and turn their
 * results into plain vectors that can be compared. The tests share no state, as each builds its
 * own containers and streams. Broken preconditions end the process, so these are run as death
 * tests.
 */
#include "util/mystring.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/growable.h"
#include "util/iary.h"
#include "util/util.h"

namespace {

// Goes by size and not by a terminator, so NUL bytes inside the text survive the copy and show up
// in comparisons.
std::string str_bytes(const Str *s) { return std::string(s->buff, static_cast<size_t>(s->size)); }

// Adds byte by byte from a capacity of 10, so a longer text also passes through the growth code:
// the eleventh byte makes the capacity 20.
Own<Str> make_str(const std::string &b)
{
    Own<Str> s(Str_new(10));
    for (char c : b) Str_add_char(s.get(), c);
    return s;
}

/* Reads every line of the given bytes, at most max bytes a line; a null line (end of input) ends
 * the list. *stops (when not null) := how each line ended. */
std::vector<std::string> read_lines(const std::string &bytes, bool *ended_with_null, int max = STR_LINE_MAX,
                                    std::vector<StrLineStop> *stops = nullptr)
{
    // The stream reads the string's own storage, so bytes has to outlive it. The cast only
    // satisfies the signature, as mode "r" does not write.
    FILE *fp = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
    // fmemopen may refuse a size of zero, so empty input comes from a file that is at its end at
    // once.
    if (bytes.empty()) fp = fopen("/dev/null", "r");
    std::vector<std::string> lines;
    int lone_cr = FALSE;
    StrLineStop stop = STR_LINE_WHOLE;
    // The caller owns each line returned, so it is copied out before it is freed.
    while (Str *s = Str_dos_get_line_cr(fp, max, &lone_cr, &stop)) {
        lines.push_back(str_bytes(s));
        if (stops != nullptr) stops->push_back(stop);
        Str_free(s);
        // Guards against a reader that does not give null at the end of input: the 101st line
        // breaks the loop and *ended_with_null becomes false, while 100 lines followed by null
        // still count as ended.
        if (lines.size() > 100) break;
    }
    *ended_with_null = lines.size() <= 100;
    fclose(fp);
    return lines;
}

// Compares the line again after the split, since the splitter must not write terminators into its
// input.
std::vector<std::string> split(const std::string &line)
{
    Own<Str> s = make_str(line);
    Own<Array> cells(Str_tab_separate(s.get()));
    std::vector<std::string> out;
    for (int i = 0; i < Array_get_size(cells.get()); i++)
        out.push_back(str_bytes(static_cast<Str *>(Array_get(cells.get(), i))));
    EXPECT_EQ(str_bytes(s.get()), line) << "the line must stay unchanged";
    return out;
}

struct LineCase {
    const char *what;
    std::string input;
    std::vector<std::string> lines;
};

TEST(StrDosGetLineCr, FollowsLineRules)
{
    using S = std::string;
    // A line with content comes back with one "\n" whatever ended it, even the end of input, but
    // an empty line comes back with no bytes at all; only null means the end. Byte 255 is tried
    // because it equals EOF once narrowed to a signed char. Its literal is split so that the b is
    // not taken as a hex digit.
    const std::vector<LineCase> cases = {
        {"empty file", S(""), {}},
        {"last line without line end", S("7\t8"), {"7\t8\n"}},
        {"LF line end", S("ab\ncd\n"), {"ab\n", "cd\n"}},
        {"CR LF reads like LF", S("ab\r\ncd\r\n"), {"ab\n", "cd\n"}},
        {"empty line is not end of input", S("\nx\n"), {"", "x\n"}},
        {"two line ends give an empty last line", S("x\n\n"), {"x\n", ""}},
        {"CR mid-line swallows the next byte", S("ab\rcd\n"), {"ab\n", "d\n"}},
        {"CR-only line ends lose the first byte of the next line", S("ab\rcd\ref"), {"ab\n", "d\n", "f\n"}},
        {"CR at end of input", S("ab\r"), {"ab\n"}},
        {"byte 255 is ordinary", S("a\xff" "b\n\xff"), {"a\xff" "b\n", "\xff\n"}},
        {"tab is ordinary", S("\t\n"), {"\t\n"}},
    };
    for (const LineCase &c : cases) {
        bool ended = false;
        EXPECT_EQ(read_lines(c.input, &ended), c.lines) << c.what;
        EXPECT_TRUE(ended) << c.what;
    }
}

/* A NUL byte and the byte limit end the reading of a line where they are met: the reader takes
 * nothing after a NUL byte (a file of zero bytes stops it at its first), and a line longer than
 * the limit is cut before its next byte, whatever follows. */
TEST(StrDosGetLineCr, StopsAtTheFirstNulByteAndAtTheLimit)
{
    using S = std::string;
    struct Case {
        const char *what;
        S input;
        int max;
        std::vector<std::string> lines;
        std::vector<StrLineStop> stops;
    };
    // The limit counts the bytes before the line end, not the "\n" added: with 4, "defg" is whole
    // and "abcdef" is cut into "abcd" and "ef". In the case of a NUL before a carriage return, the
    // second call meets the CR, which swallows the b, and the third meets the LF, which gives two
    // empty lines.
    const std::vector<Case> cases = {
        {"NUL inside a line", S("a\0b\n", 4), 100, {"a\n", "b\n"}, {STR_LINE_NUL, STR_LINE_WHOLE}},
        {"NUL first", S("\0\0x", 3), 100, {"", "", "x\n"}, {STR_LINE_NUL, STR_LINE_NUL, STR_LINE_WHOLE}},
        {"NUL before a carriage return", S("a\0\rb\n", 5), 100, {"a\n", "", ""}, {STR_LINE_NUL, STR_LINE_WHOLE, STR_LINE_WHOLE}},
        {"line at the limit", S("abc\ndefg\n"), 4, {"abc\n", "defg\n"}, {STR_LINE_WHOLE, STR_LINE_WHOLE}},
        {"last line at the limit", S("abcd"), 4, {"abcd\n"}, {STR_LINE_WHOLE}},
        {"line past the limit", S("abcdef\n"), 4, {"abcd\n", "ef\n"}, {STR_LINE_LONG, STR_LINE_WHOLE}},
        {"limit 1", S("ab"), 1, {"a\n", "b\n"}, {STR_LINE_LONG, STR_LINE_WHOLE}},
    };
    for (const Case &c : cases) {
        bool ended = false;
        std::vector<StrLineStop> stops;
        EXPECT_EQ(read_lines(c.input, &ended, c.max, &stops), c.lines) << c.what;
        EXPECT_EQ(stops, c.stops) << c.what;
        EXPECT_TRUE(ended) << c.what;
    }
    /* nothing after the NUL byte is read: a megabyte of a line without end stays in the stream */
    const std::string bytes = "ab" + std::string(1, '\0') + std::string(1 << 20, 'x');
    FILE *fp = fmemopen(const_cast<char *>(bytes.data()), bytes.size(), "r");
    ASSERT_NE(fp, nullptr);
    int lone_cr = -1;
    StrLineStop stop = STR_LINE_WHOLE;
    Own<Str> line(Str_dos_get_line_cr(fp, STR_LINE_MAX, &lone_cr, &stop));
    EXPECT_EQ(stop, STR_LINE_NUL);
    EXPECT_EQ(str_bytes(line.get()), "ab\n");
    EXPECT_EQ(line->capa, 10) << "the line's storage did not grow";
    // Just a, b and the NUL were taken from the stream.
    EXPECT_EQ(ftell(fp), 3L);
    fclose(fp);
}

TEST(StrTabSeparate, CutsAtTabsAndLineFeeds)
{
    // A cell is closed by its separator, so the number of cells is the number of tabs and line
    // feeds: "x\t\n" has two, the second empty. An empty line, which the reader returns without
    // "\n", therefore has no cells.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"x\ty\n", {"x", "y"}},
        {"x\t\n", {"x", ""}},
        {"\t\t\n", {"", "", ""}},
        {"  \n", {"  "}},
        {"", {}},
        {"a\tb", {"a"}}, /* bytes after the last separator are not a cell */
        {" 5 \t\xff\n", {" 5 ", "\xff"}},
    };
    for (const auto &c : cases) EXPECT_EQ(split(c.first), c.second) << c.first;
}

TEST(StrAddChar, DoublesCapacityAndKeepsContents)
{
    Own<Str> s(Str_new(10));
    for (int i = 0; i < 10; i++) Str_add_char(s.get(), static_cast<char>('a' + i));
    EXPECT_EQ(s->capa, 10);
    // At first buff points just behind the record, so it is not a block that could be freed or
    // resized by itself.
    EXPECT_EQ(s->buff, reinterpret_cast<char *>(s.get() + 1)) << "the first storage is the record's own";
    EXPECT_EQ(Str_add_char(s.get(), 'k'), 11);
    EXPECT_EQ(s->capa, 20);
    EXPECT_EQ(str_bytes(s.get()), "abcdefghijk");
    // 11 + 30 = 41 bytes, one more than 40 can hold, so the capacity doubles twice, from 20 to 80.
    for (int i = 0; i < 30; i++) Str_add_char(s.get(), static_cast<char>('0' + i % 10));
    EXPECT_EQ(s->capa, 80);
    EXPECT_EQ(str_bytes(s.get()), "abcdefghijk" + std::string("0123456789") + "0123456789" + "0123456789");
}

TEST(IaryAdd, DoublesCapacityAndKeepsTheValuesInOrder)
{
    Own<Iary> a(Iary_new(1));
    const std::vector<int> values = {4, 7, -3, 9, 0, 2147483647, -2147483647 - 1};
    // The capacity after each add: it changes only when the list is full, at the second, third and
    // fifth value.
    const std::vector<int> capa = {1, 2, 4, 4, 8, 8, 8};
    for (size_t k = 0; k < values.size(); k++) {
        EXPECT_EQ(Iary_add(a.get(), values[k]), static_cast<int>(k) + 1);
        EXPECT_EQ(a->capa, capa[k]) << k;
    }
    // Has to hold before the loop below, because Iary_get ends the process on an index past the
    // size.
    ASSERT_EQ(Iary_get_size(a.get()), static_cast<int>(values.size()));
    for (size_t k = 0; k < values.size(); k++) EXPECT_EQ(Iary_get(a.get(), static_cast<int>(k)), values[k]) << k;
}

/* The growth of a full container near the range of its int counters: doubling up to the largest
 * capacity, then that capacity, and no growth past it. */
TEST(GrowableGrownCapa, DoublesUpToTheLargestCapacityWithoutOverflow)
{
    const int big = INT_MAX / 2; /* 2^30 - 1 */
    // 2 * big is INT_MAX - 1, the last doubling that fits; one more would give 2^31, so the result
    // is held at max. With a max of 9, 4 grows to 8 but 5 only to 9. A result equal to capa, as
    // for 9 of 9, means there is no room left.
    struct Case {
        int capa, max, grown;
    } cases[] = {
        {1, INT_MAX, 2},           {10, INT_MAX, 20},          {big, INT_MAX, 2 * big},
        {big + 1, INT_MAX, INT_MAX}, {1342177280, INT_MAX, INT_MAX}, /* a line of 1.3 GB */
        {INT_MAX - 1, INT_MAX, INT_MAX}, {INT_MAX, INT_MAX, INT_MAX}, {5, 9, 9}, {4, 9, 8}, {9, 9, 9},
    };
    for (const Case &c : cases) EXPECT_EQ(growable::grown_capa(c.capa, c.max), c.grown) << c.capa << " of " << c.max;
}

TEST(StrConversions, UseTheLeadingNumber)
{
    const std::vector<std::pair<std::string, int>> ints = {{"12abc", 12}, {"abc", 0}, {"", 0}, {" -3", -3}, {"3.9", 3}};
    for (const auto &c : ints) EXPECT_EQ(Str_to_int(make_str(c.first).get()), c.second) << c.first;
    EXPECT_DOUBLE_EQ(Str_to_double(make_str("2.5e-3").get()), 0.0025);
    EXPECT_EQ(Str_to_double(make_str("x1").get()), 0.0);
    // The C string is a block of its own that the caller frees. It is compared by length, as
    // strlen would stop at the NUL inside the text and miss the terminator at index 3.
    char *c = Str_to_Cstr(make_str(std::string("a\0b", 3)).get());
    EXPECT_EQ(std::string(c, 4), std::string("a\0b\0", 4));
    free(c);
}

TEST(StrNumberTexts, DecimalAndIntegerGrammars)
{
    struct Case {
        std::string text;
        int decimal, integer;
    };
    // The whole text must match, apart from spaces around it, so "12abc" fails here although
    // Str_to_int takes 12 from it. The integer grammar allows a fraction, as in "3.7", but no
    // exponent and no leading point.
    const std::vector<Case> cases = {
        {"12", 1, 1},    {" -3 ", 1, 1},  {"+7", 1, 1},   {"3.7", 1, 1},  {"3.", 1, 1},     {"2.5e-3", 1, 0},
        {".5", 1, 0},    {"1E+9", 1, 0},  {"", 0, 0},     {" ", 0, 0},    {"abc", 0, 0},    {"12abc", 0, 0},
        {"2OOO", 0, 0},  {"1e", 0, 0},    {"-", 0, 0},    {".", 0, 0},    {"inf", 0, 0},    {"nan", 0, 0},
        {"0x1A", 0, 0},  {"1 2", 0, 0},   {"--1", 0, 0},  {"1,5", 0, 0},  {"1.2.3", 0, 0},
        {std::string("2\0", 2), 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Str_is_decimal(make_str(c.text).get()), c.decimal) << c.text;
        EXPECT_EQ(Str_is_integer(make_str(c.text).get()), c.integer) << c.text;
    }
    EXPECT_EQ(Str_brief_text(make_str("short").get()), "short");
    // A long text is cut to its first 40 bytes plus three dots, which keeps messages short.
    EXPECT_EQ(Str_brief_text(make_str(std::string(1 << 20, '7')).get()), std::string(40, '7') + "...");
}

TEST(StrDosGetLineCr, FlagsACarriageReturnWithoutLineFeed)
{
    // The flag is set when the byte swallowed after a CR is not a line feed, even if it is another
    // CR, as in "a\r\rb\n". A CR as the very last byte swallows nothing and is not flagged.
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"ab\r\ncd\r\n", {0, 0}}, {"ab\rcd\ref", {1, 1, 0}}, {"ab\r", {0}}, {"a\r\rb\n", {1, 0}},
    };
    for (const auto &c : cases) {
        FILE *fp = fmemopen(const_cast<char *>(c.first.data()), c.first.size(), "r");
        std::vector<int> flags;
        int lone = -1;
        StrLineStop stop = STR_LINE_WHOLE;
        while (Str *s = Str_dos_get_line_cr(fp, STR_LINE_MAX, &lone, &stop)) {
            flags.push_back(lone);
            Str_free(s);
        }
        fclose(fp);
        EXPECT_EQ(flags, c.second) << c.first;
    }
}

TEST(GrowableDeathTest, RejectsBadIndicesAndCapacities)
{
    Own<Iary> a(Iary_new(2));
    Iary_add(a.get(), 5);
    Iary_add(a.get(), 6);
    // Anchored at both ends, so nothing else may be printed; the line number is left open.
    // EXPECT_EXIT runs its statement in a child process, which is why the same list can be used
    // again.
    const std::string index = "^precondition failed: 0 <= i && i < c->size \\(util/growable.h:[0-9]+\\)\n$";
    EXPECT_EXIT(Iary_get(a.get(), 2), testing::ExitedWithCode(1), index);
    EXPECT_EXIT(Iary_get(a.get(), -1), testing::ExitedWithCode(1), index);
    Own<Array> cells(Str_tab_separate(make_str("x\n").get()));
    EXPECT_EXIT(Array_get(cells.get(), 1), testing::ExitedWithCode(1), index);
    EXPECT_EXIT(Str_new(0), testing::ExitedWithCode(1), "^precondition failed: capa > 0 \\(util/mystring.cpp:[0-9]+\\)\n$");
    EXPECT_EXIT(Iary_new(0), testing::ExitedWithCode(1), "^precondition failed: capa > 0 \\(util/iary.cpp:[0-9]+\\)\n$");
    EXPECT_EXIT(Array_new(0), testing::ExitedWithCode(1), "^precondition failed: capa > 0 \\(util/array.cpp:[0-9]+\\)\n$");
    // Zero would stay zero when doubled, and 10 is already above the maximum of 9.
    EXPECT_EXIT(growable::grown_capa(0, 9), testing::ExitedWithCode(1), "^precondition failed: 1 <= capa && capa <= max");
    EXPECT_EXIT(growable::grown_capa(10, 9), testing::ExitedWithCode(1), "^precondition failed: 1 <= capa && capa <= max");
}

TEST(FopenEDeathTest, MissingFileStopsWithMessage)
{
    EXPECT_EXIT(fopen_e("/nonexistent/x.txt", "r"), testing::ExitedWithCode(1),
                "^File \"/nonexistent/x.txt\": Not Found.\n$");
    // Only the failed read exits; a failed open for writing gives null, which the caller has to
    // check. The directory is missing too, so "w" cannot create the file.
    EXPECT_EQ(fopen_e("/nonexistent/x.txt", "w"), nullptr);
}

}  // namespace
