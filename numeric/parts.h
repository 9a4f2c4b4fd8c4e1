/* One part of a record, whatever GSL object holds it (vector, matrix, pivots, or an array of
 * vectors or matrices): the overloads through which a record's one field list allocates,
 * releases, zeroes, copies, adds and packs its parts, so that a field added to the list needs no
 * other line. Sizes are rows and columns (a vector and a permutation ignore the columns). */
#ifndef KORVEL_NUMERIC_PARTS_H
#define KORVEL_NUMERIC_PARTS_H

#include <cstddef>
#include <cstring>

#include "numeric/arrays.h"
#include "numeric/types.h"

inline void mygsl_part_calloc(Gvec **v, size_t nrow, size_t) { *v = gsl_vector_calloc(nrow); }
inline void mygsl_part_calloc(Gmat **m, size_t nrow, size_t ncol) { *m = gsl_matrix_calloc(nrow, ncol); }
inline void mygsl_part_calloc(gsl_permutation **p, size_t nrow, size_t) { *p = gsl_permutation_calloc(nrow); }

inline void mygsl_part_free(Gvec *v) { gsl_vector_free(v); }
inline void mygsl_part_free(Gmat *m) { gsl_matrix_free(m); }
inline void mygsl_part_free(gsl_permutation *p) { gsl_permutation_free(p); }

/* Every element := 0. Pivots are outputs of the next factorisation, not state: they stay. */
inline void mygsl_part_set_zero(Gvec *v) { gsl_vector_set_zero(v); }
inline void mygsl_part_set_zero(Gmat *m) { gsl_matrix_set_zero(m); }
inline void mygsl_part_set_zero(gsl_permutation *) {}

/* Rows and columns of a part (a vector is one column). */
inline size_t mygsl_part_nrow(const Gvec *v) { return v->size; }
inline size_t mygsl_part_nrow(const Gmat *m) { return m->size1; }
inline size_t mygsl_part_ncol(const Gvec *) { return 1; }
inline size_t mygsl_part_ncol(const Gmat *m) { return m->size2; }

/* dst := src and a += b elementwise, same shapes (GSL stops on a mismatch). */
inline void mygsl_part_memcpy(Gvec *dst, const Gvec *src) { gsl_vector_memcpy(dst, src); }
inline void mygsl_part_memcpy(Gmat *dst, const Gmat *src) { gsl_matrix_memcpy(dst, src); }
inline void mygsl_part_add(Gvec *a, const Gvec *b) { gsl_vector_add(a, b); }
inline void mygsl_part_add(Gmat *a, const Gmat *b) { gsl_matrix_add(a, b); }

/* The elements as doubles, bit for bit, in index order (a matrix row by row) from buf; each
 * returns the position after the part. */
inline double *mygsl_part_pack(const Gvec *v, double *buf)
{
    for (size_t i = 0; i < v->size; i++) *buf++ = v->data[i * v->stride];
    return buf;
}
inline double *mygsl_part_pack(const Gmat *m, double *buf)
{
    for (size_t i = 0; i < m->size1; i++, buf += m->size2)
        memcpy(buf, m->data + i * m->tda, m->size2 * sizeof(double));
    return buf;
}
inline const double *mygsl_part_unpack(Gvec *v, const double *buf)
{
    for (size_t i = 0; i < v->size; i++) v->data[i * v->stride] = *buf++;
    return buf;
}
inline const double *mygsl_part_unpack(Gmat *m, const double *buf)
{
    for (size_t i = 0; i < m->size1; i++, buf += m->size2)
        memcpy(m->data + i * m->tda, buf, m->size2 * sizeof(double));
    return buf;
}

/* Arrays of count parts (numeric/arrays.h). */
inline void mygsl_part_array_calloc(Gvec ***vs, int count, int nrow, int)
{
    *vs = mygsl_vector_array_alloc(count, nrow);
}
inline void mygsl_part_array_calloc(Gmat ***Ms, int count, int nrow, int ncol)
{
    *Ms = mygsl_matrix_array_alloc(count, nrow, ncol);
}
inline void mygsl_part_array_free(Gvec **vs, int count) { mygsl_vector_array_free(vs, count); }
inline void mygsl_part_array_free(Gmat **Ms, int count) { mygsl_matrix_array_free(Ms, count); }
inline void mygsl_part_array_set_zero(Gvec **vs, int count) { mygsl_vector_array_set_zero(vs, count); }
inline void mygsl_part_array_set_zero(Gmat **Ms, int count) { mygsl_matrix_array_set_zero(Ms, count); }

#endif
