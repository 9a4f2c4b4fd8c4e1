/* The text format of the model files. Matrix file: one line per row, elements "%.15f" separated by
 * tabs, every line ended by LF. Vector file: one element "%.15f" per line (the n x 1 matrix
 * file). Writers that stop the program on a file that cannot be written, plain readers for the
 * program's own files and checked readers for files a user may have edited. */
#ifndef KORVEL_NUMERIC_MATRIX_FILE_H
#define KORVEL_NUMERIC_MATRIX_FILE_H

#include <cstdio>

#include "numeric/types.h"

void mygsl_matrix_fprintf(FILE *fp, const Gmat *m);
int mygsl_vector_fprintf(FILE *fp, const Gvec *v);
/* Write the file through a temporary name; a file that cannot be written stops the program.
 * Return 0. */
int mygsl_matrix_write(const char *fn, const Gmat *m);
int mygsl_vector_write(const char *fn, const Gvec *v);
/* Read a matrix or vector file through the table reader; the vector file must have one column. */
Gmat *mygsl_matrix_read(const char *fn);
Gvec *mygsl_vector_read(const char *fn);
/* The readers for files a user may have edited: a file without values, a vector file with more
 * than one value per line and a cell that is not a finite decimal number each stop the program
 * with one line on standard error naming the file (with the line and column of a bad cell) and
 * exit status 1, where the plain readers fail a precondition or read the cell as 0. */
Gmat *mygsl_matrix_read_checked(const char *fn);
Gvec *mygsl_vector_read_checked(const char *fn);

#endif
