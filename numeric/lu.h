/* LU factorisation with partial pivoting in caller-supplied storage, so that the engine's hot
 * paths allocate nothing: the factor, column solves from it, the inverse, and the right
 * inverse-product A B^-1 of the M-step. */
#ifndef KORVEL_NUMERIC_LU_H
#define KORVEL_NUMERIC_LU_H

#include "numeric/types.h"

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
/* iA := A^-1 = U^-1 L^-1 P from the factor LU, p of A already made (mygsl_LU_decomp), by two
 * triangular solves with a matrix right-hand side (level-3 BLAS); mygsl_LU_inv factorises first.
 * A zero pivot is not tested. */
void mygsl_LU_inv_from_factor(const Gmat *LU, const gsl_permutation *p, Gmat *iA);
/* iA := A^-1 through LU (A unchanged, LU and p overwritten); returns GSL's status. */
int mygsl_LU_inv(Gmat *iA, const Gmat *A, Gmat *LU, gsl_permutation *p);
/* A := A B^-1, B n x n, A m x n: row by row, each row solving B' x = a_i in place; LU and p
 * (n x n, n) receive the factor of B'. B unchanged. */
void mygsl_A_prod_invB(Gmat *A, const Gmat *B, Gmat *LU, gsl_permutation *p);

#endif
