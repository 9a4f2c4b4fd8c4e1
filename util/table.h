/* Table: a tab-separated text file held as nr rows of nc text cells, with typed getters that
 * convert a cell at every access. Every input file of both programs is read through it. */
#ifndef KORVEL_UTIL_TABLE_H
#define KORVEL_UTIL_TABLE_H

#include "util/mystring.h"
#include "util/own.h"

struct Table {
    Array *cells; /* nr*nc Str, row-major (row i, column j at i*nc+j); owns the array and cells */
    int nr;       /* rows, the number of lines read */
    int nc;       /* cells per row, from the first line */
    void *blocks; /* last storage block of the cells read by Table_read, each block starting with
                     a pointer to the one before (null: cells allocated one by one); owned */
};

/* Reads path whole. A missing file stops with the Not Found message; a line whose cell count
 * differs from the first line's prints one line naming the file and both counts on standard error,
 * then "The cloumn size of line %d is different from preceding lines. Abort." on standard output,
 * and exits with status 1. A UTF-8 byte-order mark at the start of the file is skipped. A NUL byte
 * (at once: nothing after it is read), a carriage return without a line feed after it, a line
 * longer than STR_LINE_MAX bytes, more than INT_MAX lines or cells, and a read error stop the
 * program with one line on standard error naming the file (and the line); exit status 1. */
Table *Table_read(const char *path);
/* The same checks over the whole file, keeping only its first nhead lines (nr = the lines kept);
 * *nlines (when not null) := the number of lines of the file. */
Table *Table_read_head(const char *path, int nhead, int *nlines);
void Table_free(Table *t);
OWN_RELEASE(Table, Table_free);

/* The lines of a file one at a time, with the checks and messages of Table_read: for reading a
 * large file without holding it. */
struct TableLines;
TableLines *TableLines_open(const char *path); /* a missing file stops as Table_read does */
void TableLines_close(TableLines *r);
OWN_RELEASE(TableLines, TableLines_close);
/* The cells of the next line, a new Array of Str that the caller releases (Str_cells_free); null
 * at the end of the file. A line that fails a check stops the program. */
Array *TableLines_next(TableLines *r);
int TableLines_count(const TableLines *r); /* lines returned so far */
int TableLines_ncol(const TableLines *r);  /* cells of line 1 (0 before it) */
int Table_get_nrow(const Table *t); /* requires nr > 0 */
int Table_get_ncol(const Table *t); /* requires nc > 0 */
Str *Table_get(const Table *t, int i, int j);
char *Table_to_Cstr(const Table *t, int i, int j);
int Table_get_int(const Table *t, int i, int j);
double Table_get_double(const Table *t, int i, int j);
/* 1 for exactly "TRUE", 0 for exactly "FALSE"; anything else prints the boolean message on
 * standard output and exits with status 1. */
int Table_get_bool(const Table *t, int i, int j);

#endif
