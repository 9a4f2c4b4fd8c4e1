/* FileText: a whole file's bytes in a string, for the small files a program reads whole (settings,
 * records, checkpoints, tables, page templates). */
#ifndef KORVEL_UTIL_FILE_TEXT_H
#define KORVEL_UTIL_FILE_TEXT_H

#include <string>

/* *text := the bytes of path; FALSE when it cannot be opened or read (errno then says why, and
 * *text is unspecified), with *opened (when not null) TRUE when it was opened and a read failed. */
int FileText_read(const char *path, std::string *text, int *opened = nullptr);

#endif
