/* Small matrices and vectors for the numeric tests, each held by an Own: given elements row by
 * row, uniform random squares from a seed, and copies. */
#ifndef KORVEL_TESTS_NUMERIC_BUILDERS_H
#define KORVEL_TESTS_NUMERIC_BUILDERS_H

#include <cstddef>
#include <initializer_list>

#include "numeric/gsl_myext.h"
#include "util/own.h"

/* The r x c matrix with the elements v row by row (missing ones 0). */
inline Own<Gmat> mat(size_t r, size_t c, std::initializer_list<double> v)
{
    Own<Gmat> m(gsl_matrix_calloc(r, c));
    size_t k = 0;
    for (double x : v) {
        m->data[(k / c) * m->tda + k % c] = x;
        k++;
    }
    return m;
}

inline Own<Gvec> vec(std::initializer_list<double> v)
{
    Own<Gvec> x(gsl_vector_calloc(v.size()));
    size_t k = 0;
    for (double e : v) gsl_vector_set(x.get(), k++, e);
    return x;
}

/* An n x n matrix with entries uniform in (-2.5, 2.5) from the given seed. */
inline Own<Gmat> random_square(size_t n, unsigned long seed)
{
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), seed);
    Own<Gmat> A(gsl_matrix_alloc(n, n));
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < n; j++) gsl_matrix_set(A.get(), i, j, 5.0 * gsl_rng_uniform(r.get()) - 2.5);
    return A;
}

inline Own<Gmat> copy_of(const Gmat *A)
{
    Own<Gmat> B(gsl_matrix_alloc(A->size1, A->size2));
    gsl_matrix_memcpy(B.get(), A);
    return B;
}

#endif
