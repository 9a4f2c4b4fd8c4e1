/* The matrix types of the system on top of GSL: Gmat, Gvec and Gdiag, a diagonal matrix stored as
 * the vector of its diagonal; and the release of each GSL object that an Own may hold. */
#ifndef KORVEL_NUMERIC_TYPES_H
#define KORVEL_NUMERIC_TYPES_H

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

#endif
