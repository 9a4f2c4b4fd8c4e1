/* The text of a double exactly as printf's "%.15f" writes it in the C locale, made by integer
 * arithmetic: the number format of the matrix files and of the estimate files. */
#ifndef KORVEL_NUMERIC_FORMAT_F15_H
#define KORVEL_NUMERIC_FORMAT_F15_H

#include <cstdio>

/* The text of x (sign, integer digits, '.', 15 digits, correctly rounded with ties to even),
 * NUL-terminated in buf, which holds at least MYGSL_F15_BUFSIZE bytes; returns its length.
 * Magnitudes below 2^64 are formatted by integer arithmetic, others (and infinities and NaNs) by
 * snprintf. */
#define MYGSL_F15_BUFSIZE 336
int mygsl_format_f15(char *buf, double x);
/* fputs of the mygsl_format_f15 text of x. */
void mygsl_fput_f15(FILE *fp, double x);

#endif
