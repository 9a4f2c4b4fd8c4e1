#include "numeric/arrays.h"

#include <cstdlib>

#include "util/util.h"

Gvec **mygsl_vector_array_alloc(int n, int dim)
{
    REQUIRE(n > 0);
    REQUIRE(dim > 0);
    Gvec **vs = util_calloc_of<Gvec *>(static_cast<size_t>(n));
    for (int k = 0; k < n; k++) vs[k] = gsl_vector_calloc(static_cast<size_t>(dim));
    return vs;
}

Gmat **mygsl_matrix_array_alloc(int n, int nrow, int ncol)
{
    REQUIRE(n > 0);
    REQUIRE(nrow > 0 && ncol > 0);
    Gmat **Ms = util_calloc_of<Gmat *>(static_cast<size_t>(n));
    for (int k = 0; k < n; k++)
        Ms[k] = gsl_matrix_calloc(static_cast<size_t>(nrow), static_cast<size_t>(ncol));
    return Ms;
}

void mygsl_vector_array_set_zero(Gvec **vs, int size)
{
    REQUIRE(vs != nullptr);
    REQUIRE(size > 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(vs[k] != nullptr);
        gsl_vector_set_zero(vs[k]);
    }
}

void mygsl_matrix_array_set_zero(Gmat **Ms, int size)
{
    REQUIRE(Ms != nullptr);
    REQUIRE(size > 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(Ms[k] != nullptr);
        gsl_matrix_set_zero(Ms[k]);
    }
}

void mygsl_matrix_array_free(Gmat **Ms, int size)
{
    REQUIRE(Ms != nullptr);
    REQUIRE(size >= 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(Ms[k] != nullptr);
        gsl_matrix_free(Ms[k]);
    }
    free(Ms);
}

void mygsl_vector_array_free(Gvec **vs, int size)
{
    REQUIRE(vs != nullptr);
    REQUIRE(size >= 0);
    for (int k = 0; k < size; k++) {
        REQUIRE(vs[k] != nullptr);
        gsl_vector_free(vs[k]);
    }
    free(vs);
}
