/*
 * Reads a file in blocks of raw bytes appended to a string; both public readers share one loop and
 * differ only in whether a NUL byte ends it.
 */
#include "util/file_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "util/util.h"

/* The two readers: the whole file, or up to the block of its first NUL byte (stop_at_nul). */
static int file_text_read(const char *path, std::string *text, int *opened, bool stop_at_nul)
{
    REQUIRE(path != nullptr && text != nullptr);
    FILE *fp = fopen(path, "rb");
    if (opened != nullptr) *opened = fp != nullptr ? TRUE : FALSE;
    if (fp == nullptr) return FALSE;
    text->clear();
    std::vector<char> buf(FILE_TEXT_BLOCK);
    for (size_t n; (n = fread(buf.data(), 1, buf.size(), fp)) > 0;) {
        text->append(buf.data(), n);
        // Tested after the append, so the NUL byte is in *text for the caller to find.
        if (stop_at_nul && memchr(buf.data(), '\0', n) != nullptr) break;
    }
    // Saved before fclose, which may change errno; EIO stands in when errno is 0, so a failed read
    // still gives a reason.
    const int err = ferror(fp) ? (errno != 0 ? errno : EIO) : 0;
    fclose(fp);
    if (err != 0) {
        errno = err;
        return FALSE;
    }
    return TRUE;
}

int FileText_read(const char *path, std::string *text, int *opened)
{
    return file_text_read(path, text, opened, false);
}

int FileText_read_text(const char *path, std::string *text, int *opened)
{
    return file_text_read(path, text, opened, true);
}
