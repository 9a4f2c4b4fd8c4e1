/*
 * Holds byte strings by length and takes text from stream to value: a line is read, cut into cells
 * at its tabs, and a cell is tested as a number before it is converted. The buffer need not end in
 * NUL, so comparisons go by size and conversions by a terminated copy. The conversions report no
 * error, which is why the tests come first.
 */
#include "util/mystring.h"

#include <cstdlib>
#include <cstring>

#include "util/growable.h"

/* The record and its first storage are one allocation, the bytes right after the record: a table
 * holds one Str per cell, and this halves the allocations it makes. Storage from a later growth is
 * a separate allocation (growable::extend), which Str_free releases apart. */
Str *Str_new(int capa)
{
    REQUIRE(capa > 0);
    Str *s = static_cast<Str *>(util_calloc(1, sizeof(Str) + static_cast<size_t>(capa)));
    s->buff = reinterpret_cast<char *>(s + 1);
    s->capa = capa;
    s->size = 0;
    return s;
}

void Str_free(Str *s)
{
    REQUIRE(s != nullptr);
    if (s->buff != reinterpret_cast<char *>(s + 1)) free(s->buff);
    free(s);
}

void Str_free_a(void *s) { Str_free(static_cast<Str *>(s)); }

int Str_get_size(const Str *s) { return growable::get_size(s); }

char *Str_get_buff(const Str *s)
{
    REQUIRE(s != nullptr);
    REQUIRE(s->buff != nullptr);
    return s->buff;
}

int Str_add_char(Str *s, char c) { return growable::add(s, c); }

// The caller frees the copy. A NUL byte inside the string is copied too, and C functions then see
// only the text before it.
char *Str_to_Cstr(const Str *s)
{
    int n = Str_get_size(s);
    char *c = util_calloc_of<char>(static_cast<size_t>(n) + 1);
    if (n > 0) memcpy(c, s->buff, static_cast<size_t>(n));
    c[n] = '\0';
    return c;
}

// Takes the leading integer: "2.7" gives 2 and text without a number gives 0. The caller must have
// checked the range, since atoi is undefined for a value that does not fit an int.
int Str_to_int(const Str *s)
{
    char *c = Str_to_Cstr(s);
    int v = atoi(c);
    free(c);
    return v;
}

double Str_to_double(const Str *s)
{
    char *c = Str_to_Cstr(s);
    double v = atof(c);
    free(c);
    return v;
}

// Strips the space character only, not tabs. *b and *e point into the buffer of s, so they hold
// only until s grows or is freed; for an all-space string they are equal.
void Str_trim_spaces(const Str *s, const char **b, const char **e)
{
    const char *p = Str_get_buff(s), *q = p + Str_get_size(s);
    while (p < q && *p == ' ') p++;
    while (q > p && q[-1] == ' ') q--;
    *b = p;
    *e = q;
}

int Cstr_span_is_decimal(const char *p, const char *e)
{
    if (p < e && (*p == '+' || *p == '-')) p++;
    int ndig = 0;
    while (p < e && *p >= '0' && *p <= '9') p++, ndig++;
    if (p < e && *p == '.') {
        p++;
        while (p < e && *p >= '0' && *p <= '9') p++, ndig++;
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, "." does not.
    if (ndig == 0) return FALSE;
    if (p < e && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < e && (*p == '+' || *p == '-')) p++;
        int nexp = 0;
        while (p < e && *p >= '0' && *p <= '9') p++, nexp++;
        if (nexp == 0) return FALSE;
    }
    // Leftover characters refuse the text, so "1.5x", "inf" and "0x10" fail although atof would
    // take a value from them.
    return p == e ? TRUE : FALSE;
}

int Str_is_decimal(const Str *s)
{
    const char *p, *e;
    Str_trim_spaces(s, &p, &e);
    return Cstr_span_is_decimal(p, e);
}

// A fraction is allowed but an exponent is not: "3.7" passes, ".5" and "1e3" fail.
int Str_is_integer(const Str *s)
{
    const char *p, *e;
    Str_trim_spaces(s, &p, &e);
    if (p < e && (*p == '+' || *p == '-')) p++;
    int ndig = 0;
    while (p < e && *p >= '0' && *p <= '9') p++, ndig++;
    if (ndig == 0) return FALSE;
    if (p < e && *p == '.') {
        p++;
        while (p < e && *p >= '0' && *p <= '9') p++;
    }
    return p == e ? TRUE : FALSE;
}

std::string Str_brief_text(const Str *s)
{
    const size_t max = 40;
    const char *b = Str_get_buff(s);
    size_t n = strnlen(b, static_cast<size_t>(Str_get_size(s)));
    // A text of 41 bytes or more shows its first 40 and "...", which keeps messages short.
    return n <= max ? std::string(b, n) : std::string(b, max) + "...";
}

int Str_equal_Cstr(const Str *s, const char *c)
{
    REQUIRE(c != nullptr);
    size_t n = static_cast<size_t>(Str_get_size(s));
    // The lengths are compared first, so memcmp stays inside both texts.
    return (strlen(c) == n && memcmp(s->buff, c, n) == 0) ? TRUE : FALSE;
}

int Str_equal(const Str *a, const Str *b)
{
    int n = Str_get_size(a);
    return (n == Str_get_size(b) && memcmp(a->buff, b->buff, static_cast<size_t>(n)) == 0) ? TRUE
                                                                                            : FALSE;
}

// Returns null only at the end of the input with nothing read. An empty line comes back with size
// 0 and no newline; any other ends in '\n', whatever ended it in the file. The caller frees the
// result.
Str *Str_dos_get_line_cr(FILE *fp, int max, int *lone_cr, StrLineStop *stop)
{
    REQUIRE(fp != nullptr);
    REQUIRE(1 <= max && max <= STR_LINE_MAX);
    REQUIRE(lone_cr != nullptr && stop != nullptr);
    *lone_cr = FALSE;
    *stop = STR_LINE_WHOLE;
    Str *s = Str_new(10);
    bool at_eof = false;
    for (;;) {
        int c = getc_unlocked(fp);
        if (c == EOF) {
            at_eof = true;
            break;
        }
        if (c == '\r') {
            int next = getc_unlocked(fp);
            // CR LF, or a CR ending the file, is a plain line end. Any other byte after the CR is
            // consumed and reported through *lone_cr.
            if (next != '\n' && next != EOF) *lone_cr = TRUE;
            break;
        }
        if (c == '\n') break;
        if (c == '\0') {
            *stop = STR_LINE_NUL;
            break;
        }
        // Tested only once a further byte has arrived, so with max 3 "abc\n" is whole, while
        // "abcd" stops with d put back on the stream.
        if (s->size == max) {
            ungetc(c, fp);
            *stop = STR_LINE_LONG;
            break;
        }
        Str_add_char(s, static_cast<char>(c));
    }
    if (s->size == 0) {
        if (at_eof) {
            Str_free(s);
            return nullptr;
        }
        return s;
    }
    // Str_tab_separate closes a cell only at a tab or newline, so a last line without its newline
    // needs this one to keep its last cell.
    Str_add_char(s, '\n');
    return s;
}

// Cuts "a\t\tb\n" into "a", "" and "b"; a line of size 0 gives no cells. The caller owns the
// result and releases it with Str_cells_free.
Array *Str_tab_separate(const Str *line)
{
    int n = Str_get_size(line);
    Array *cells = Array_new(10);
    int start = 0;
    for (int j = 0; j < n; j++) {
        char b = line->buff[j];
        if (b == '\t' || b == '\n') {
            int len = j - start;
            // Str_new refuses a capacity of 0, which an empty cell would otherwise ask for.
            Str *cell = Str_new(len > 10 ? len : 10);
            if (len > 0) memcpy(cell->buff, line->buff + start, static_cast<size_t>(len));
            cell->size = len;
            Array_add(cells, cell);
            start = j + 1;
        }
    }
    return cells;
}

void Str_cells_free(Array *cells) { Array_free(cells, Str_free_a); }

// One hint for the whole process; the last one set applies, and null means none.
static fopen_e_hint_fn fopen_e_hint = nullptr;

void fopen_e_set_hint(fopen_e_hint_fn hint) { fopen_e_hint = hint; }

FILE *fopen_e(const char *path, const char *mode)
{
    REQUIRE(path != nullptr);
    REQUIRE(mode != nullptr);
    FILE *fp = fopen(path, mode);
    // Only a failure in mode "r" ends the program; in any other mode, "rb" included, the caller
    // gets null and must test for it.
    if (fp == nullptr && strcmp(mode, "r") == 0) {
        fflush(stdout);
        fprintf(stderr, "File \"%s\": Not Found.\n", path);
        const std::string hint = fopen_e_hint != nullptr ? fopen_e_hint(path) : std::string();
        if (!hint.empty()) fprintf(stderr, "%s\n", hint.c_str());
        util_exit_failure();
    }
    return fp;
}
