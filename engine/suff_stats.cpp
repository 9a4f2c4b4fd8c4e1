#include "engine/suff_stats.h"

#include <algorithm>

#include "numeric/parts.h"
#include "util/util.h"

/* Doubles of Tyx that the statistics of one replicate fill block by block (64 KiB). */
static const size_t SUFF_BLOCK_DOUBLES = 8192;

/* A += B' for square A and B of one size, element by element (K x K, no scratch). */
static void suff_add_transpose(Gmat *A, const Gmat *B)
{
    size_t K = A->size1;
    for (size_t i = 0; i < K; i++)
        for (size_t j = 0; j < K; j++) A->data[i * A->tda + j] += B->data[j * B->tda + i];
}

void Sufficient_Stats(Suff *T, const TSdat *Y, const Stat *X)
{
    REQUIRE(T != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Stat_get_ntp(X) == TSdat_get_ntp(Y));
    REQUIRE(Gvec_get_dim(T->Tyy) == TSdat_get_nobj(Y));
    REQUIRE(Gvec_get_dim(T->Tmu0) == Stat_get_sdim(X));
    REQUIRE(X->lagone_done == TRUE);
    int ntp = Stat_get_ntp(X);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_set_zero(T->name);
    SUFF_STATISTICS(SUFF_FIELD)
#undef SUFF_FIELD
    gsl_vector_memcpy(T->Tmu0, X->smth_exp[0]);

    /* Observation sums over observed points: Tyy += y.y and Tyx += y m', in blocks of rows so
     * that a block of Tyx stays in cache while every observed point adds to it (each element
     * still takes its terms in time order); Txx += m m' + V. */
    size_t nobj = T->Tyy->size, sdim = T->Tyx->size2;
    size_t nb = std::max<size_t>(16, SUFF_BLOCK_DOUBLES / sdim);
    for (size_t b = 0; b < nobj; b += nb) {
        size_t len = std::min(nb, nobj - b);
        gsl_matrix_view tyx = gsl_matrix_submatrix(T->Tyx, b, 0, len, sdim);
        double *tyy = T->Tyy->data + b * T->Tyy->stride;
        size_t st = T->Tyy->stride;
        for (int n = 1; n <= ntp; n++) {
            if (TSdat_is_observed(Y, n) != 1) continue;
            const Gvec *y = TSdat_get_dat(Y, n);
            REQUIRE(Gvec_get_dim(y) == static_cast<int>(nobj));
            gsl_vector_const_view yb = gsl_vector_const_subvector(y, b, len);
            const double *yd = yb.vector.data;
            size_t sy = yb.vector.stride;
            for (size_t i = 0; i < len; i++) tyy[i * st] += yd[i * sy] * yd[i * sy];
            gsl_blas_dger(1.0, &yb.vector, X->smth_exp[n], &tyx.matrix);
        }
    }
    for (int n = 1; n <= ntp; n++) {
        if (TSdat_is_observed(Y, n) != 1) continue;
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n], T->Txx);
        gsl_matrix_add(T->Txx, X->smth_var[n]);
    }
    /* Transition sums over every slot. */
    for (int n = 0; n < ntp; n++) {
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n], T->Tx1x1);
        gsl_matrix_add(T->Tx1x1, X->smth_var[n]);
    }
    /* Txx1 += m(n) m(n-1)' + L(n-1), or + L(n-1)' = Cov(x(n), x(n-1)) when lag_exact (see Suff). */
    for (int n = 1; n <= ntp; n++) {
        gsl_blas_dger(1.0, X->smth_exp[n], X->smth_exp[n - 1], T->Txx1);
        if (T->lag_exact == TRUE)
            suff_add_transpose(T->Txx1, X->lagone_cov[n - 1]);
        else
            gsl_matrix_add(T->Txx1, X->lagone_cov[n - 1]);
    }
}

void Suff_add(Suff *A, const Suff *B)
{
    REQUIRE(A != nullptr);
    REQUIRE(B != nullptr);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_add(A->name, B->name);
    SUFF_STATISTICS(SUFF_FIELD)
#undef SUFF_FIELD
}
