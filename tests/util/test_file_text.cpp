#include "util/file_text.h"

#include <string>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "tests/util/fifo_feed.h"
#include "util/util.h"

namespace {

/* The whole file, or for text up to the end of the block holding its first NUL byte. */
TEST(FileTextRead, TextEndsWithTheBlockOfTheFirstNulByte)
{
    const size_t block = FILE_TEXT_BLOCK;
    const std::string plain = "id,s1\n" + std::string(3 * block, 'x');
    const std::string nul_late = plain + '\0' + std::string(2 * block, 'y');
    struct Case {
        std::string bytes;
        size_t text; /* bytes FileText_read_text gives */
    } cases[] = {
        {"", 0},
        {plain, plain.size()},
        {std::string("a\0b", 3), 3},
        {std::string(1, '\0') + std::string(3 * block, 'z'), block},
        {nul_late, 4 * block},
    };
    for (const Case &c : cases) {
        TempDir d;
        write_file(d.file("f"), c.bytes);
        std::string whole, text;
        int opened = FALSE;
        ASSERT_EQ(FileText_read(d.file("f").c_str(), &whole), TRUE);
        EXPECT_EQ(whole, c.bytes);
        ASSERT_EQ(FileText_read_text(d.file("f").c_str(), &text, &opened), TRUE);
        EXPECT_EQ(opened, TRUE);
        EXPECT_EQ(text, c.bytes.substr(0, c.text)) << c.bytes.size();
    }
    std::string text;
    int opened = TRUE;
    EXPECT_EQ(FileText_read_text("/nonexistent/f", &text, &opened), FALSE);
    EXPECT_EQ(opened, FALSE);
}

/* A file of zero bytes is not read whole: 64 MiB sent through a pipe, of which the reader takes
 * its first block. */
TEST(FileTextRead, TextStopsReadingAFileOfZeroBytes)
{
    TempDir d;
    const std::string fn = d.file("zeros");
    const size_t total = size_t(64) << 20;
    FifoFeed feed(fn, "gene,s1\n", total);
    std::string text;
    ASSERT_EQ(FileText_read_text(fn.c_str(), &text), TRUE);
    const size_t sent = feed.finish();
    EXPECT_EQ(text.size(), FILE_TEXT_BLOCK);
    EXPECT_EQ(text.substr(0, 9), std::string("gene,s1\n", 8) + '\0');
    EXPECT_LT(sent, total / 8) << "the reader went on after the block of the NUL byte";
}

}  // namespace
