#include "engine/stat.h"

#include <cstdlib>

#include "util/util.h"

Stat *Stat_new(const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    int ntp = TSdat_get_ntp(Y), nobj = TSdat_get_nobj(Y), sdim = MdlPrms_get_sdim(mp);
    REQUIRE(ntp > 0);
    size_t n = static_cast<size_t>(nobj), s = static_cast<size_t>(sdim);
    Stat *X = util_calloc_of<Stat>();
    X->ntp = ntp;
    X->llh = 0.0;
    X->pred_exp = mygsl_vector_array_alloc(ntp, sdim);
    X->pred_var = mygsl_matrix_array_alloc(ntp, sdim, sdim);
    X->filt_exp = mygsl_vector_array_alloc(ntp + 1, sdim);
    X->filt_var = mygsl_matrix_array_alloc(ntp + 1, sdim, sdim);
    X->smth_exp = mygsl_vector_array_alloc(ntp + 1, sdim);
    X->smth_var = mygsl_matrix_array_alloc(ntp + 1, sdim, sdim);
    X->lagone_cov = mygsl_matrix_array_alloc(ntp, sdim, sdim);
    X->smth_gain = mygsl_matrix_array_alloc(ntp, sdim, sdim);
    X->FVs = mygsl_matrix_array_alloc(ntp, sdim, sdim);
    X->iVs = mygsl_matrix_array_alloc(ntp, sdim, sdim);
    X->iRH = gsl_matrix_calloc(n, s);
    X->tHiRH = gsl_matrix_calloc(s, s);
    X->M = gsl_matrix_calloc(s, s);
    X->e = gsl_vector_calloc(n);
    X->Ke = gsl_vector_calloc(s);
    X->tHiRe = gsl_vector_calloc(s);
    X->I_KH = gsl_matrix_calloc(s, s);
    X->LU = gsl_matrix_calloc(s, s);
    X->p = gsl_permutation_calloc(s);
    X->w1 = gsl_vector_calloc(s);
    X->W1 = gsl_matrix_calloc(s, s);
    X->W2 = gsl_matrix_calloc(s, s);
    X->lnR = gsl_vector_calloc(n);
    X->ndata = 0;
    X->nsmth = ntp + 1;
    X->lagone_done = FALSE;
    return X;
}

void Stat_free(Stat *X)
{
    REQUIRE(X != nullptr);
    int ntp = X->ntp;
    mygsl_vector_array_free(X->pred_exp, ntp);
    mygsl_matrix_array_free(X->pred_var, ntp);
    mygsl_vector_array_free(X->filt_exp, ntp + 1);
    mygsl_matrix_array_free(X->filt_var, ntp + 1);
    mygsl_vector_array_free(X->smth_exp, ntp + 1);
    mygsl_matrix_array_free(X->smth_var, ntp + 1);
    mygsl_matrix_array_free(X->lagone_cov, ntp);
    mygsl_matrix_array_free(X->smth_gain, ntp);
    mygsl_matrix_array_free(X->FVs, ntp);
    mygsl_matrix_array_free(X->iVs, ntp);
    gsl_matrix_free(X->iRH);
    gsl_matrix_free(X->tHiRH);
    gsl_matrix_free(X->M);
    gsl_vector_free(X->e);
    gsl_vector_free(X->Ke);
    gsl_vector_free(X->tHiRe);
    gsl_matrix_free(X->I_KH);
    gsl_matrix_free(X->LU);
    gsl_permutation_free(X->p);
    gsl_vector_free(X->w1);
    gsl_matrix_free(X->W1);
    gsl_matrix_free(X->W2);
    gsl_vector_free(X->lnR);
    free(X);
}

void Stat_set_zero(Stat *X)
{
    REQUIRE(X != nullptr);
    int ntp = Stat_get_ntp(X);
    X->llh = 0.0;
    mygsl_vector_array_set_zero(X->pred_exp, ntp);
    mygsl_matrix_array_set_zero(X->pred_var, ntp);
    mygsl_vector_array_set_zero(X->filt_exp, ntp + 1);
    mygsl_matrix_array_set_zero(X->filt_var, ntp + 1);
    mygsl_vector_array_set_zero(X->smth_exp, ntp + 1);
    mygsl_matrix_array_set_zero(X->smth_var, ntp + 1);
    mygsl_matrix_array_set_zero(X->lagone_cov, ntp);
    mygsl_matrix_array_set_zero(X->smth_gain, ntp);
    mygsl_matrix_array_set_zero(X->FVs, ntp);
    mygsl_matrix_array_set_zero(X->iVs, ntp);
    gsl_matrix_set_zero(X->iRH);
    gsl_matrix_set_zero(X->tHiRH);
    gsl_matrix_set_zero(X->M);
    gsl_vector_set_zero(X->e);
    gsl_vector_set_zero(X->Ke);
    gsl_vector_set_zero(X->tHiRe);
    gsl_matrix_set_zero(X->I_KH);
    gsl_matrix_set_zero(X->LU);
    gsl_vector_set_zero(X->w1);
    gsl_matrix_set_zero(X->W1);
    gsl_matrix_set_zero(X->W2);
    gsl_vector_set_zero(X->lnR);
    X->ndata = 0;
    X->nsmth = ntp + 1;
    X->lagone_done = FALSE;
}

int Stat_get_ntp(const Stat *X)
{
    REQUIRE(X != nullptr);
    REQUIRE(X->ntp > 0);
    return X->ntp;
}

int Stat_get_sdim(const Stat *X)
{
    REQUIRE(X != nullptr);
    REQUIRE(X->pred_exp != nullptr);
    return Gvec_get_dim(X->pred_exp[0]);
}

Gvec *Stat_get_mean(const Stat *X, char kind, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    REQUIRE(n >= 0);
    if (kind == 'p') {
        REQUIRE(n <= Stat_get_ntp(X) - 1);
        return X->pred_exp[n];
    }
    REQUIRE(n <= Stat_get_ntp(X));
    return kind == 'f' ? X->filt_exp[n] : X->smth_exp[n];
}

Gmat *Stat_get_var(const Stat *X, char kind, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's' || kind == 'l');
    REQUIRE(n >= 0);
    if (kind == 'p' || kind == 'l') {
        REQUIRE(n <= Stat_get_ntp(X) - 1);
        return kind == 'p' ? X->pred_var[n] : X->lagone_cov[n];
    }
    REQUIRE(n <= Stat_get_ntp(X));
    return kind == 'f' ? X->filt_var[n] : X->smth_var[n];
}

double Stat_get_mean_elm(const Stat *X, char kind, int i, int n)
{
    Gvec *m = Stat_get_mean(X, kind, n);
    REQUIRE(i >= 0);
    REQUIRE(i < Gvec_get_dim(m));
    return gsl_vector_get(m, static_cast<size_t>(i));
}

Gmat *Stat_get_smth_gain(const Stat *X, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(n >= 0);
    REQUIRE(n <= Stat_get_ntp(X) - 1);
    return X->smth_gain[n];
}

Gmat *Stat_get_FV(const Stat *X, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(n >= 0);
    REQUIRE(n <= Stat_get_ntp(X) - 1);
    return X->FVs[n];
}

Gmat *Stat_get_iV(const Stat *X, int n)
{
    REQUIRE(X != nullptr);
    REQUIRE(n >= 0);
    REQUIRE(n <= Stat_get_ntp(X) - 1);
    return X->iVs[n];
}

#define STAT_GETTER(type, field)                                                                   \
    type *Stat_get_##field(const Stat *X)                                                          \
    {                                                                                              \
        REQUIRE(X != nullptr);                                                                     \
        REQUIRE(X->field != nullptr);                                                              \
        return X->field;                                                                           \
    }

STAT_GETTER(Gmat, iRH)
STAT_GETTER(Gmat, tHiRH)
STAT_GETTER(Gmat, M)
STAT_GETTER(Gvec, e)
STAT_GETTER(Gvec, Ke)
STAT_GETTER(Gvec, tHiRe)
STAT_GETTER(Gmat, I_KH)
STAT_GETTER(Gmat, LU)
STAT_GETTER(gsl_permutation, p)
STAT_GETTER(Gvec, w1)
STAT_GETTER(Gmat, W1)
STAT_GETTER(Gmat, W2)

void Stat_add_llh(Stat *X, double a)
{
    REQUIRE(X != nullptr);
    X->llh += a;
}

double Stat_get_llh(const Stat *X)
{
    REQUIRE(X != nullptr);
    return X->llh;
}

void Stat_mean_to_Gmat_l(Gmat *A, const Stat *X, char kind)
{
    REQUIRE(A != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(kind == 'p' || kind == 'f' || kind == 's');
    REQUIRE(Gmat_get_nrow(A) == Stat_get_sdim(X));
    int ncol = Gmat_get_ncol(A);
    for (int j = 0; j < ncol; j++) {
        gsl_vector_view col = gsl_matrix_column(A, static_cast<size_t>(j));
        gsl_vector_memcpy(&col.vector, Stat_get_mean(X, kind, j));
    }
}

Suff *Suff_new(const TSdat *Y, const Stat *X)
{
    REQUIRE(Y != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Stat_get_ntp(X) == TSdat_get_ntp(Y));
    size_t n = static_cast<size_t>(TSdat_get_nobj(Y)), s = static_cast<size_t>(Stat_get_sdim(X));
    Suff *T = util_calloc_of<Suff>();
    T->Tmu0 = gsl_vector_calloc(s);
    T->Tyy = gsl_vector_calloc(n);
    T->Tyx = gsl_matrix_calloc(n, s);
    T->Txx = gsl_matrix_calloc(s, s);
    T->Txx1 = gsl_matrix_calloc(s, s);
    T->Tx1x1 = gsl_matrix_calloc(s, s);
    T->LU = gsl_matrix_calloc(s, s);
    T->p = gsl_permutation_calloc(s);
    T->w = gsl_vector_calloc(s);
    T->w1 = gsl_vector_calloc(n);
    T->v1 = gsl_vector_calloc(s);
    T->v2 = gsl_vector_calloc(s);
    T->HT = gsl_matrix_calloc(n, s);
    return T;
}

void Suff_free(Suff *T)
{
    REQUIRE(T != nullptr);
    gsl_vector_free(T->Tmu0);
    gsl_vector_free(T->Tyy);
    gsl_matrix_free(T->Tyx);
    gsl_matrix_free(T->Txx);
    gsl_matrix_free(T->Txx1);
    gsl_matrix_free(T->Tx1x1);
    gsl_matrix_free(T->LU);
    gsl_permutation_free(T->p);
    gsl_vector_free(T->w);
    gsl_vector_free(T->w1);
    gsl_vector_free(T->v1);
    gsl_vector_free(T->v2);
    gsl_matrix_free(T->HT);
    free(T);
}

void Suff_set_zero(Suff *T)
{
    REQUIRE(T != nullptr);
    gsl_vector_set_zero(T->Tmu0);
    gsl_vector_set_zero(T->Tyy);
    gsl_matrix_set_zero(T->Tyx);
    gsl_matrix_set_zero(T->Txx);
    gsl_matrix_set_zero(T->Txx1);
    gsl_matrix_set_zero(T->Tx1x1);
    gsl_matrix_set_zero(T->LU);
    gsl_vector_set_zero(T->w);
    gsl_vector_set_zero(T->w1);
    gsl_vector_set_zero(T->v1);
    gsl_vector_set_zero(T->v2);
    gsl_matrix_set_zero(T->HT);
}

#define SUFF_GETTER(type, field)                                                                   \
    type *Suff_get_##field(const Suff *T)                                                          \
    {                                                                                              \
        REQUIRE(T != nullptr);                                                                     \
        REQUIRE(T->field != nullptr);                                                              \
        return T->field;                                                                           \
    }

SUFF_GETTER(Gvec, Tmu0)
SUFF_GETTER(Gvec, Tyy)
SUFF_GETTER(Gmat, Tyx)
SUFF_GETTER(Gmat, Txx)
SUFF_GETTER(Gmat, Txx1)
SUFF_GETTER(Gmat, Tx1x1)
SUFF_GETTER(Gmat, LU)
SUFF_GETTER(gsl_permutation, p)
SUFF_GETTER(Gvec, w)
SUFF_GETTER(Gvec, w1)
SUFF_GETTER(Gvec, v1)
SUFF_GETTER(Gvec, v2)
SUFF_GETTER(Gmat, HT)
