/* Element operations on the matrix types: in-place products with diagonals stored as vectors, the
 * diagonal of a square matrix, and element-wise vector operations and reductions. A zero divisor
 * in a diagonal is not trapped: the results hold infinite or not-a-number values. */
#ifndef KORVEL_NUMERIC_ELEMENTWISE_H
#define KORVEL_NUMERIC_ELEMENTWISE_H

#include "numeric/types.h"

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

#endif
