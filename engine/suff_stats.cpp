#include "engine/suff_stats.h"

#include "engine/gene_products.h"
#include "numeric/parts.h"
#include "util/util.h"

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
    REQUIRE(Gvec_get_dim(T->Tyy) == TSdat_get_nobj(Y));
    Sufficient_Stats_states(T, Y, X);
    Own<GeneProducts> gp(GeneProducts_new(&Y, 1, Stat_get_sdim(X)));
    GeneProducts_take_states(gp.get(), 0, X);
    GeneProducts_data_stats(gp.get(), T);
}

void Sufficient_Stats_states(Suff *T, const TSdat *Y, const Stat *X)
{
    REQUIRE(T != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Stat_get_ntp(X) == TSdat_get_ntp(Y));
    REQUIRE(Gvec_get_dim(T->Tmu0) == Stat_get_sdim(X));
    REQUIRE(X->lagone_done == TRUE);
    int ntp = Stat_get_ntp(X);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_set_zero(T->name);
    SUFF_STATE_STATISTICS(SUFF_FIELD)
#undef SUFF_FIELD
    gsl_vector_memcpy(T->Tmu0, X->smth_exp[0]);

    /* Txx += m m' + V over observed points. */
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

#define SUFF_FIELD(type, name, rows, cols) mygsl_part_add(A->name, B->name);
void Suff_add_states(Suff *A, const Suff *B)
{
    REQUIRE(A != nullptr);
    REQUIRE(B != nullptr);
    SUFF_STATE_STATISTICS(SUFF_FIELD)
}

void Suff_add(Suff *A, const Suff *B)
{
    Suff_add_states(A, B);
    SUFF_DATA_STATISTICS(SUFF_FIELD)
}
#undef SUFF_FIELD
