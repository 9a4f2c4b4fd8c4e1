#include "util/file_text.h"

#include <cerrno>
#include <cstdio>

#include "util/util.h"

int FileText_read(const char *path, std::string *text, int *opened)
{
    REQUIRE(path != nullptr && text != nullptr);
    FILE *fp = fopen(path, "rb");
    if (opened != nullptr) *opened = fp != nullptr ? TRUE : FALSE;
    if (fp == nullptr) return FALSE;
    text->clear();
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, fp)) > 0;) text->append(buf, n);
    const int err = ferror(fp) ? (errno != 0 ? errno : EIO) : 0;
    fclose(fp);
    if (err != 0) {
        errno = err;
        return FALSE;
    }
    return TRUE;
}
