/* FileText: a whole file's bytes in a string, for the small files a program reads whole (settings,
 * records, checkpoints, tables, page templates). */
#ifndef KORVEL_UTIL_FILE_TEXT_H
#define KORVEL_UTIL_FILE_TEXT_H

#include <cstddef>
#include <string>

/* The bytes read at a time, and after the first NUL byte at most (FileText_read_text). */
const size_t FILE_TEXT_BLOCK = size_t(1) << 16;

/* *text := the bytes of path; FALSE when it cannot be opened or read (errno then says why, and
 * *text is unspecified), with *opened (when not null) TRUE when it was opened and a read failed. */
int FileText_read(const char *path, std::string *text, int *opened = nullptr);
/* FileText_read for a file that must be text: the reading ends with the block of FILE_TEXT_BLOCK
 * bytes that holds the file's first NUL byte, so that a file that is no text (binary, UTF-16) is
 * not read whole; *text then ends within FILE_TEXT_BLOCK bytes after that NUL byte, which the
 * caller refuses. */
int FileText_read_text(const char *path, std::string *text, int *opened = nullptr);

#endif
