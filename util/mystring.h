/* Str ("mystring": the system's own string, beside std::string): a counted byte string (no terminating NUL, any byte value), and the two text operations
 * every input file goes through: reading one line and cutting it into tab-separated cells. */
#ifndef KORVEL_UTIL_MYSTRING_H
#define KORVEL_UTIL_MYSTRING_H

#include <cstdio>
#include <string>

#include "util/array.h"
#include "util/own.h"

struct Str {
    char *buff; /* capa bytes, zero-filled at allocation; owned (first storage inside the record's) */
    int capa;   /* > 0 */
    int size;   /* bytes in use, 0..capa */
};

Str *Str_new(int capa);
void Str_free(Str *s);
OWN_RELEASE(Str, Str_free);
void Str_free_a(void *s); /* Str_free in the form Array_free takes */
int Str_get_size(const Str *s);
char *Str_get_buff(const Str *s);
/* Appends c, doubling the capacity when full; returns the new size. */
int Str_add_char(Str *s, char c);

/* A new NUL-terminated copy of exactly size+1 bytes; the caller frees it with free(). */
char *Str_to_Cstr(const Str *s);
/* atoi / atof of the text: leading number counts, no number gives 0; never fails. */
int Str_to_int(const Str *s);
double Str_to_double(const Str *s);
/* [*b, *e) is the text of s without the spaces around it. */
void Str_trim_spaces(const Str *s, const char **b, const char **e);
/* TRUE when the bytes [p, e) are a decimal number: an optional sign, digits with an optional
 * fraction (at least one digit), an optional exponent with at least one digit. */
int Cstr_span_is_decimal(const char *p, const char *e);
/* TRUE when the text, apart from spaces around it, is a decimal number: an optional sign, digits
 * with an optional fraction (at least one digit), an optional exponent with at least one digit.
 * Texts that atof would also take (inf, nan, hexadecimal, a number with trailing text) are not. */
int Str_is_decimal(const Str *s);
/* TRUE when the text, apart from spaces around it, is an optional sign, at least one digit and
 * optionally a point with further digits (which Str_to_int drops). The magnitude is not tested. */
int Str_is_integer(const Str *s);
/* The text of s for a message: up to its first NUL byte, cut to 40 bytes followed by "..." when
 * longer. */
std::string Str_brief_text(const Str *s);
/* TRUE when the text equals the NUL-terminated c exactly. */
int Str_equal_Cstr(const Str *s, const char *c);
/* TRUE when both strings hold the same bytes. */
int Str_equal(const Str *a, const Str *b);

/* The longest line the line reader takes, 1 GiB: far longer than a line of any file of the
 * programs, and far enough below the range of Str's int counters that neither a line nor the
 * cells cut from it can overflow them. */
#define STR_LINE_MAX (1 << 30)

/* Where Str_dos_get_line_cr ended a line other than at a line end or the end of input. */
enum StrLineStop {
    STR_LINE_WHOLE, /* it did not: the line is whole */
    STR_LINE_NUL,   /* at a NUL byte, the byte last read: the line is the bytes before it */
    STR_LINE_LONG,  /* after max bytes, with more to come: the line is those bytes */
};

/* The next line of fp as a new Str, null at end of input. CR ends a line and swallows the next
 * byte; LF ends a line; a NUL byte ends the reading of the line (a file holding one is no text);
 * every other byte (255, tab) is ordinary. At most max bytes are taken (1 <= max <= STR_LINE_MAX).
 * A non-empty line gets one trailing LF; an empty line is an empty Str. Sets *lone_cr to TRUE when
 * a carriage return of the line was followed by a byte other than a line feed (a byte the line
 * rule swallows), else FALSE, and *stop to how the line ended. */
Str *Str_dos_get_line_cr(FILE *fp, int max, int *lone_cr, StrLineStop *stop);
/* Splits a line from Str_dos_get_line_cr at tabs and line feeds into a new Array of new Str cells;
 * bytes after the last separator are dropped. The line is unchanged. */
Array *Str_tab_separate(const Str *line);
/* Frees the cells of a line and their array: Array_free(cells, Str_free_a). */
void Str_cells_free(Array *cells);
/* An Array held by an Own is the cells of a line. */
OWN_RELEASE(Array, Str_cells_free);

/* Opens path in mode; for mode "r" a file that cannot be opened stops the program with
 * "File \"<path>\": Not Found." on standard error, then the line the hint gives (fopen_e_set_hint),
 * and exit status 1; other modes return null. */
FILE *fopen_e(const char *path, const char *mode);
/* The line after the Not Found message that says what to do about the missing file path (which
 * program writes it, how to make it), without its line feed; empty for none. A program sets it
 * once as it starts (runtime/runtime.h); without one the message stands alone. */
typedef std::string (*fopen_e_hint_fn)(const char *path);
void fopen_e_set_hint(fopen_e_hint_fn hint);
/* A stream held by an Own is closed with fclose. */
OWN_RELEASE(FILE, fclose);

#endif
