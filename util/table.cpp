#include "util/table.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "util/util.h"

namespace {

/* Drops a UTF-8 byte-order mark (EF BB BF) at the start of the first line, as spreadsheet programs
 * write it; a line holding nothing else becomes an empty line. */
void Table_strip_bom(Str *line)
{
    static const char bom[3] = {'\xEF', '\xBB', '\xBF'};
    if (line->size < 3 || memcmp(line->buff, bom, 3) != 0) return;
    memmove(line->buff, line->buff + 3, static_cast<size_t>(line->size - 3));
    line->size -= 3;
    if (line->size == 1) line->size = 0; /* only the line feed is left */
}

/* Bytes of one storage block of a table's cells. */
const size_t TABLE_BLOCK_BYTES = size_t(1) << 20;

/* Moves the cells of a line into the table's blocks: each cell becomes a Str record followed by
 * its bytes (room for at least 10), carved from the last block or a new one. Whole blocks, not
 * one small allocation per cell, keep the table compact and give its memory back in one piece
 * when it is released, however the program's other allocations fall between. */
void Table_store_cells(Table *t, const Array *cells, size_t *used)
{
    for (int k = 0; k < cells->size; k++) {
        const Str *c = static_cast<const Str *>(cells->buff[k]);
        size_t capa = static_cast<size_t>(c->size > 10 ? c->size : 10);
        size_t need = (sizeof(Str) + capa + 7) & ~size_t(7);
        if (t->blocks == nullptr || *used + need > TABLE_BLOCK_BYTES) {
            size_t bytes = std::max(TABLE_BLOCK_BYTES, sizeof(void *) + need);
            void *b = util_calloc(1, bytes);
            *static_cast<void **>(b) = t->blocks;
            t->blocks = b;
            *used = sizeof(void *);
        }
        Str *s = reinterpret_cast<Str *>(static_cast<char *>(t->blocks) + *used);
        *used += need;
        s->buff = reinterpret_cast<char *>(s + 1);
        s->capa = static_cast<int>(capa);
        s->size = c->size;
        if (c->size > 0) memcpy(s->buff, c->buff, static_cast<size_t>(c->size));
        Array_add(t->cells, s);
    }
}

/* "n cells", or "1 cell". */
const char *Table_cells_word(int n) { return n == 1 ? "cell" : "cells"; }

}  // namespace

struct TableLines {
    const char *path; /* not owned */
    FILE *fp;         /* owned */
    int nline;        /* lines returned */
    int ncol;         /* cells of line 1 */
};

TableLines *TableLines_open(const char *path)
{
    REQUIRE(path != nullptr);
    TableLines *r = util_calloc_of<TableLines>();
    r->path = path;
    r->fp = fopen_e(path, "r");
    return r;
}

void TableLines_close(TableLines *r)
{
    REQUIRE(r != nullptr);
    fclose(r->fp);
    free(r);
}

int TableLines_count(const TableLines *r)
{
    REQUIRE(r != nullptr);
    return r->nline;
}

int TableLines_ncol(const TableLines *r)
{
    REQUIRE(r != nullptr);
    return r->ncol;
}

Array *TableLines_next(TableLines *r)
{
    REQUIRE(r != nullptr);
    const char *path = r->path;
    int lone_cr = FALSE;
    StrLineStop stop = STR_LINE_WHOLE;
    Own<Str> line(Str_dos_get_line_cr(r->fp, STR_LINE_MAX, &lone_cr, &stop));
    if (line == nullptr) {
        if (ferror(r->fp) != 0) util_user_failure("\"%s\": the file cannot be read: %s.", path, strerror(errno));
        return nullptr;
    }
    const int nline = r->nline;
    if (nline == INT_MAX) util_user_failure("\"%s\" has more than %d lines; no file of the programs has so many.", path, INT_MAX);
    /* the reading of the line stopped at its first NUL byte: nothing after it is read */
    if (stop == STR_LINE_NUL) {
        util_user_failure("\"%s\", line %d holds a NUL byte; save the file as plain text (ASCII or "
                          "UTF-8).",
                          path, nline + 1);
    }
    if (stop == STR_LINE_LONG) {
        util_user_failure("\"%s\", line %d is longer than %d bytes; no file of the programs has lines so long.",
                          path, nline + 1, STR_LINE_MAX);
    }
    if (lone_cr == TRUE) {
        util_user_failure_at(UtilPlace{nullptr, path, nline + 1, 0},
                             "a carriage return is not followed by a line feed; save the file with LF or "
                             "CR LF line ends.");
    }
    if (nline == 0) Table_strip_bom(line.get());
    Own<Array> cells(Str_tab_separate(line.get()));
    int n = Array_get_size(cells.get());
    if (nline == 0) r->ncol = n;
    const int ncol = r->ncol;
    if (n != ncol) {
        fflush(stdout);
        if (n == 0) {
            fprintf(stderr, "\"%s\": line %d is empty, line 1 has %d %s.\n", path, nline + 1, ncol,
                    Table_cells_word(ncol));
        } else if (ncol == 0) {
            fprintf(stderr, "\"%s\": line %d has %d %s, line 1 is empty.\n", path, nline + 1, n,
                    Table_cells_word(n));
        } else {
            fprintf(stderr, "\"%s\": line %d has %d %s, line 1 has %d.\n", path, nline + 1, n,
                    Table_cells_word(n), ncol);
        }
        printf("The cloumn size of line %d is ", nline + 1);
        printf("different from preceding lines. Abort.\n");
        util_exit_failure();
    }
    r->nline++;
    return cells.release();
}

Table *Table_read_head(const char *path, int nhead, int *nlines)
{
    REQUIRE(path != nullptr);
    REQUIRE(nhead >= 0);
    Own<TableLines> r(TableLines_open(path));
    Own<Table> t(util_calloc_of<Table>());
    t->cells = Array_new(50);
    size_t used = 0; /* bytes taken of the last block */
    for (;;) {
        Array *cells = TableLines_next(r.get());
        if (cells == nullptr) break;
        Own<Array> hold(cells);
        if (TableLines_count(r.get()) > nhead) continue;
        if (Array_get_size(t->cells) > INT_MAX - Array_get_size(cells))
            util_user_failure("\"%s\" holds more than %d cells; no file of the programs has so many.", path, INT_MAX);
        Table_store_cells(t.get(), cells, &used);
    }
    t->nc = TableLines_ncol(r.get());
    t->nr = std::min(nhead, TableLines_count(r.get()));
    if (nlines != nullptr) *nlines = TableLines_count(r.get());
    return t.release();
}

Table *Table_read(const char *path) { return Table_read_head(path, INT_MAX, nullptr); }

void Table_free(Table *t)
{
    REQUIRE(t != nullptr);
    if (t->blocks == nullptr) {
        Array_free(t->cells, Str_free_a);
    } else {
        Array_envelope_free(t->cells);
        for (void *b = t->blocks; b != nullptr;) {
            void *prev = *static_cast<void **>(b);
            free(b);
            b = prev;
        }
    }
    free(t);
#ifdef __GLIBC__
    /* The cells of a large file leave many small free blocks; their pages go back to the system
     * here instead of counting toward the program's resident memory for the rest of its run. */
    malloc_trim(0);
#endif
}

int Table_get_nrow(const Table *t)
{
    REQUIRE(t != nullptr);
    REQUIRE(t->nr > 0);
    return t->nr;
}

int Table_get_ncol(const Table *t)
{
    REQUIRE(t != nullptr);
    REQUIRE(t->nc > 0);
    return t->nc;
}

Str *Table_get(const Table *t, int i, int j)
{
    REQUIRE(0 <= i && i < Table_get_nrow(t));
    REQUIRE(0 <= j && j < Table_get_ncol(t));
    return static_cast<Str *>(Array_get(t->cells, i * t->nc + j));
}

char *Table_to_Cstr(const Table *t, int i, int j) { return Str_to_Cstr(Table_get(t, i, j)); }

int Table_get_int(const Table *t, int i, int j) { return Str_to_int(Table_get(t, i, j)); }

double Table_get_double(const Table *t, int i, int j) { return Str_to_double(Table_get(t, i, j)); }

int Table_get_bool(const Table *t, int i, int j)
{
    char *c = Table_to_Cstr(t, i, j);
    int v;
    if (strcmp(c, "TRUE") == 0) {
        v = TRUE;
    } else if (strcmp(c, "FALSE") == 0) {
        v = FALSE;
    } else {
        free(c);
        printf("Boolean values must be \"TRUE\" or \"FALSE\". ");
        printf("Abort. \n");
        util_exit_failure();
    }
    free(c);
    return v;
}
