#include "engine/stat.h"

#include <cstdlib>

#include "numeric/parts.h"
#include "util/util.h"

/* The parts of X for a grid of ntp points and a state of sdim, all zero. */
static void stat_calloc_parts(Stat *X, int ntp, int sdim)
{
#define STAT_ARRAY(type, name, slots, rows, cols) mygsl_part_array_calloc(&X->name, slots, rows, cols);
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols) \
    mygsl_part_calloc(&X->name, static_cast<size_t>(rows), static_cast<size_t>(cols));
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
}

/* The pass state of a fresh workspace. */
static void stat_reset_scalars(Stat *X, int ntp)
{
#define STAT_SCALAR(type, name, fresh) X->name = fresh;
    STAT_SCALARS(STAT_SCALAR)
#undef STAT_SCALAR
}

Stat *Stat_new(const TSdat *Y, const MdlPrms *mp)
{
    REQUIRE(Y != nullptr);
    REQUIRE(mp != nullptr);
    int ntp = TSdat_get_ntp(Y), sdim = MdlPrms_get_sdim(mp);
    REQUIRE(ntp > 0);
    Stat *X = util_calloc_of<Stat>();
    X->ntp = ntp;
    stat_calloc_parts(X, ntp, sdim);
    stat_reset_scalars(X, ntp);
    return X;
}

void Stat_free(Stat *X)
{
    REQUIRE(X != nullptr);
    int ntp = X->ntp;
#define STAT_ARRAY(type, name, slots, rows, cols) mygsl_part_array_free(X->name, slots);
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols) mygsl_part_free(X->name);
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
    free(X);
}

void Stat_set_zero(Stat *X)
{
    REQUIRE(X != nullptr);
    int ntp = Stat_get_ntp(X);
#define STAT_ARRAY(type, name, slots, rows, cols) mygsl_part_array_set_zero(X->name, slots);
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols) mygsl_part_set_zero(X->name);
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
    stat_reset_scalars(X, ntp);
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

double Stat_get_llh(const Stat *X)
{
    REQUIRE(X != nullptr);
    return X->llh;
}

/* The stored mean of kind 'p' (slots 0..ntp-1), 'f' or 's' (slots 0..ntp). */
static Gvec *stat_mean(const Stat *X, char kind, int n)
{
    REQUIRE(n >= 0);
    if (kind == 'p') {
        REQUIRE(n <= Stat_get_ntp(X) - 1);
        return X->pred_exp[n];
    }
    REQUIRE(n <= Stat_get_ntp(X));
    return kind == 'f' ? X->filt_exp[n] : X->smth_exp[n];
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
        gsl_vector_memcpy(&col.vector, stat_mean(X, kind, j));
    }
}

/* A zero record of nobj objects and sdim states. */
static Suff *suff_alloc(size_t nobj, size_t sdim)
{
    Suff *T = util_calloc_of<Suff>();
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_calloc(&T->name, rows, cols);
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    return T;
}

Suff *Suff_new(const TSdat *Y, const Stat *X)
{
    REQUIRE(Y != nullptr);
    REQUIRE(X != nullptr);
    REQUIRE(Stat_get_ntp(X) == TSdat_get_ntp(Y));
    return suff_alloc(static_cast<size_t>(TSdat_get_nobj(Y)), static_cast<size_t>(Stat_get_sdim(X)));
}

Suff *Suff_new_states(const Stat *X)
{
    REQUIRE(X != nullptr);
    return suff_alloc(1, static_cast<size_t>(Stat_get_sdim(X)));
}

void Suff_free(Suff *T)
{
    REQUIRE(T != nullptr);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_free(T->name);
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    free(T);
}

void Suff_set_zero(Suff *T)
{
    REQUIRE(T != nullptr);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_set_zero(T->name);
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
}

void Suff_set_zero_states(Suff *T)
{
    REQUIRE(T != nullptr);
#define SUFF_FIELD(type, name, rows, cols) mygsl_part_set_zero(T->name);
    SUFF_STATE_STATISTICS(SUFF_FIELD)
#undef SUFF_FIELD
}

void Suff_set_lag_exact(Suff *T, int exact)
{
    REQUIRE(T != nullptr);
    REQUIRE(exact == TRUE || exact == FALSE);
    T->lag_exact = exact;
}

Gmat *Suff_get_Txx(const Suff *T)
{
    REQUIRE(T != nullptr);
    REQUIRE(T->Txx != nullptr);
    return T->Txx;
}

Gmat *Suff_get_Tx1x1(const Suff *T)
{
    REQUIRE(T != nullptr);
    REQUIRE(T->Tx1x1 != nullptr);
    return T->Tx1x1;
}
