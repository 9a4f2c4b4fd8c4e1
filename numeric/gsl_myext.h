/* Matrix and vector helpers on top of GSL: dimension queries that refuse empty objects, products
 * with diagonals stored as vectors, LU-based inverse products in caller-supplied scratch, arrays
 * of equally sized matrices and vectors, and the text format of the model files. */
#ifndef KORVEL_NUMERIC_GSL_MYEXT_H
#define KORVEL_NUMERIC_GSL_MYEXT_H

#include <cstdio>

#include <gsl/gsl_blas.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_permutation.h>
#include <gsl/gsl_rng.h>
#include <gsl/gsl_vector.h>

#include "util/own.h"

typedef gsl_matrix Gmat;
typedef gsl_vector Gvec;
typedef gsl_vector Gdiag; /* diagonal matrix stored as its diagonal */

OWN_RELEASE(gsl_matrix, gsl_matrix_free);
OWN_RELEASE(gsl_vector, gsl_vector_free);
OWN_RELEASE(gsl_permutation, gsl_permutation_free);
OWN_RELEASE(gsl_rng, gsl_rng_free);

/* Dimension queries: the object must exist and not be empty. */
int Gmat_get_nrow(const Gmat *A);
int Gmat_get_ncol(const Gmat *A);
int Gvec_get_dim(const Gvec *x);
int Gdiag_get_dim(const Gdiag *A);

/* iA := A^-1 through LU (A unchanged, LU and p overwritten); returns GSL's status. */
int mygsl_LU_inv(Gmat *iA, const Gmat *A, Gmat *LU, gsl_permutation *p);
/* B := A^-1 B, A n x n, B n x m; column by column through w. */
void mygsl_invA_prod_B(const Gmat *A, Gmat *B, Gmat *LU, gsl_permutation *p, Gvec *w);
/* A := A B^-1, B n x n, A m x n; row by row through w. */
void mygsl_A_prod_invB(Gmat *A, const Gmat *B, Gmat *LU, gsl_permutation *p, Gvec *w);
/* In-place LU factorisation with partial pivoting of the n x n matrix A: P A = L U, L unit lower
 * triangular (stored below the diagonal), U upper triangular (on and above it). p, *signum and
 * the factor are those of gsl_linalg_LU_decomp for n up to GSL's crossover to its blocked
 * algorithm (24): the same operations in the same order, without its allocation. A zero pivot is
 * not tested (the factor then holds infinite or not-a-number values); returns 0, as GSL does. */
int mygsl_LU_decomp(Gmat *A, gsl_permutation *p, int *signum);
/* B := A^-1 B for every column of B (n x m), from the factor LU, p of A (mygsl_LU_decomp): the
 * column solves of gsl_linalg_LU_svx with the reference BLAS, in the same order. A zero pivot is
 * not tested: the results hold infinite or not-a-number values. */
void mygsl_LU_solve_cols(const Gmat *LU, const gsl_permutation *p, Gmat *B);

/* In-place products with diagonals. */
void mygsl_diagA_prod_B(const Gdiag *A, Gmat *B);     /* B := diag(A) B */
void mygsl_inv_diagA_prod_B(const Gdiag *A, Gmat *B); /* B := diag(A)^-1 B */
void mygsl_A_prod_diagB(Gmat *A, const Gdiag *B);     /* A := A diag(B) */
void mygsl_A_prod_inv_diagB(Gmat *A, const Gdiag *B); /* A := A diag(B)^-1 */
void mygsl_diag_memcpy(Gmat *A, const Gdiag *D);      /* A := diag(D) */
void mygsl_matrix_set_diag_all(Gmat *A, double x);    /* A := x I */
void mygsl_add_const_to_diags(Gmat *A, double x);     /* A_ii += x */

/* Element-wise vector operations. */
void mygsl_vector_sqrt(Gvec *v);
void mygsl_vector_quad(Gvec *v);
double mygsl_vector_sum(const Gvec *v); /* in index order from 0 */
void mygsl_vector_const_div(Gvec *v, double cst);
double mygsl_tx_prod_y(const Gvec *x, const Gvec *y);

/* Arrays of n equally sized zero matrices or vectors; the array owns its elements. */
Gvec **mygsl_vector_array_alloc(int n, int dim);
Gmat **mygsl_matrix_array_alloc(int n, int nrow, int ncol);
void mygsl_vector_array_set_zero(Gvec **vs, int size);
void mygsl_matrix_array_set_zero(Gmat **Ms, int size);
void mygsl_matrix_array_free(Gmat **Ms, int size);
void mygsl_vector_array_free(Gvec **vs, int size);

/* The text of x exactly as printf's "%.15f" writes it in the C locale (sign, integer digits, '.',
 * 15 digits, correctly rounded with ties to even), NUL-terminated in buf, which holds at least
 * MYGSL_F15_BUFSIZE bytes; returns its length. Magnitudes below 2^64 are formatted by integer
 * arithmetic, others (and infinities and NaNs) by snprintf. */
#define MYGSL_F15_BUFSIZE 336
int mygsl_format_f15(char *buf, double x);
/* fputs of the mygsl_format_f15 text of x. */
void mygsl_fput_f15(FILE *fp, double x);

/* Matrix file: one line per row, elements "%.15f" separated by tabs, every line ended by LF.
 * Vector file: one element "%.15f" per line (the n x 1 matrix file). */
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

/* Replaces GSL's aborting error handler by one that writes GSL's message
 * ("gsl: <file>:<line>: ERROR: <reason>") to standard error and exits with status 1. */
void mygsl_error_handler_install(void);

#endif
