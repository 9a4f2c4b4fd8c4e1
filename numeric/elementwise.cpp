#include "numeric/elementwise.h"

#include <cmath>

#include <gsl/gsl_blas.h>

#include "numeric/dims.h"
#include "util/util.h"

void mygsl_diagA_prod_B(const Gdiag *A, Gmat *B)
{
    REQUIRE(Gdiag_get_dim(A) == Gmat_get_nrow(B));
    for (size_t i = 0; i < B->size1; i++) {
        gsl_vector_view r = gsl_matrix_row(B, i);
        gsl_vector_scale(&r.vector, gsl_vector_get(A, i));
    }
}

void mygsl_inv_diagA_prod_B(const Gdiag *A, Gmat *B)
{
    REQUIRE(Gdiag_get_dim(A) == Gmat_get_nrow(B));
    for (size_t i = 0; i < B->size1; i++) {
        double a = gsl_vector_get(A, i);
        for (size_t j = 0; j < B->size2; j++) gsl_matrix_set(B, i, j, gsl_matrix_get(B, i, j) / a);
    }
}

void mygsl_A_prod_diagB(Gmat *A, const Gdiag *B)
{
    REQUIRE(Gmat_get_ncol(A) == Gdiag_get_dim(B));
    for (size_t i = 0; i < A->size1; i++) {
        for (size_t j = 0; j < A->size2; j++)
            gsl_matrix_set(A, i, j, gsl_matrix_get(A, i, j) * gsl_vector_get(B, j));
    }
}

void mygsl_A_prod_inv_diagB(Gmat *A, const Gdiag *B)
{
    REQUIRE(Gmat_get_ncol(A) == Gdiag_get_dim(B));
    for (size_t i = 0; i < A->size1; i++) {
        for (size_t j = 0; j < A->size2; j++)
            gsl_matrix_set(A, i, j, gsl_matrix_get(A, i, j) / gsl_vector_get(B, j));
    }
}

void mygsl_diag_memcpy(Gmat *A, const Gdiag *D)
{
    REQUIRE(A != nullptr && D != nullptr);
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    REQUIRE(Gmat_get_ncol(A) == Gvec_get_dim(D));
    gsl_matrix_set_zero(A);
    for (size_t i = 0; i < D->size; i++) gsl_matrix_set(A, i, i, gsl_vector_get(D, i));
}

void mygsl_matrix_set_diag_all(Gmat *A, double x)
{
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    gsl_matrix_set_zero(A);
    for (size_t i = 0; i < A->size1; i++) gsl_matrix_set(A, i, i, x);
}

void mygsl_add_const_to_diags(Gmat *A, double x)
{
    REQUIRE(Gmat_get_nrow(A) == Gmat_get_ncol(A));
    for (size_t i = 0; i < A->size1; i++) gsl_matrix_set(A, i, i, gsl_matrix_get(A, i, i) + x);
}

void mygsl_vector_sqrt(Gvec *v)
{
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) gsl_vector_set(v, i, std::sqrt(gsl_vector_get(v, i)));
}

void mygsl_vector_quad(Gvec *v)
{
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) {
        double x = gsl_vector_get(v, i);
        gsl_vector_set(v, i, x * x);
    }
}

double mygsl_vector_sum(const Gvec *v)
{
    REQUIRE(v != nullptr);
    double s = 0.0;
    for (size_t i = 0; i < v->size; i++) s += gsl_vector_get(v, i);
    return s;
}

void mygsl_vector_const_div(Gvec *v, double cst)
{
    REQUIRE(cst != 0.0);
    REQUIRE(v != nullptr);
    for (size_t i = 0; i < v->size; i++) gsl_vector_set(v, i, gsl_vector_get(v, i) / cst);
}

double mygsl_tx_prod_y(const Gvec *x, const Gvec *y)
{
    REQUIRE(Gvec_get_dim(x) == Gvec_get_dim(y));
    double r;
    gsl_blas_ddot(x, y, &r);
    return r;
}
