/* Dimension queries of the matrix types: each refuses a null or empty object, so that a shape
 * check written with them in a precondition also checks that the object exists. */
#ifndef KORVEL_NUMERIC_DIMS_H
#define KORVEL_NUMERIC_DIMS_H

#include "numeric/types.h"

int Gmat_get_nrow(const Gmat *A);
int Gmat_get_ncol(const Gmat *A);
int Gvec_get_dim(const Gvec *x);
int Gdiag_get_dim(const Gdiag *A);

#endif
