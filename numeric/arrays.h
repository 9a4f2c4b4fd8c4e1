/* Arrays of n equally sized matrices or vectors, the slots of the engine's workspace and of the
 * estimate writer: allocated zero, zeroed and released together; the array owns its elements. */
#ifndef KORVEL_NUMERIC_ARRAYS_H
#define KORVEL_NUMERIC_ARRAYS_H

#include "numeric/types.h"

Gvec **mygsl_vector_array_alloc(int n, int dim);
Gmat **mygsl_matrix_array_alloc(int n, int nrow, int ncol);
void mygsl_vector_array_set_zero(Gvec **vs, int size);
void mygsl_matrix_array_set_zero(Gmat **Ms, int size);
void mygsl_matrix_array_free(Gmat **Ms, int size);
void mygsl_vector_array_free(Gvec **vs, int size);

#endif
