/* Stat: the workspace of the filter and smoother of one EM run. It holds, for the replicate last
 * processed, predicted, filtered and smoothed state means and variances, smoother gains, lag-one
 * covariances, the products the smoother reuses and all scratch, so that the passes allocate
 * nothing. Suff: the sufficient statistics of the E-step with the scratch of the M-step. Each
 * record's fields are listed once below; the struct, allocation, release and zeroing follow. */
#ifndef KORVEL_ENGINE_STAT_H
#define KORVEL_ENGINE_STAT_H

#include "model/mdlprms.h"
#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/own.h"

/* The slot arrays of Stat: GSL type, field, slots, rows, columns (in ntp, nobj and sdim).
 * Filtered and smoothed arrays have slots 0..ntp (slot 0 the initial state); prediction, gain,
 * lag-one, FVs and iVs arrays 0..ntp-1, prediction slot n being the prediction of time n+1. */
#define STAT_ARRAYS(X)                                                              \
    X(Gvec, pred_exp, ntp, sdim, 1)         /* predicted means */                   \
    X(Gmat, pred_var, ntp, sdim, sdim)      /* predicted variances */               \
    X(Gvec, filt_exp, ntp + 1, sdim, 1)     /* filtered means */                    \
    X(Gmat, filt_var, ntp + 1, sdim, sdim)  /* filtered variances */                \
    X(Gvec, smth_exp, ntp + 1, sdim, 1)     /* smoothed means */                    \
    X(Gmat, smth_var, ntp + 1, sdim, sdim)  /* smoothed variances */                \
    X(Gmat, lagone_cov, ntp, sdim, sdim)    /* J(n) smth_var[n+1] */                \
    X(Gmat, smth_gain, ntp, sdim, sdim)     /* smoother gains J(n) */               \
    X(Gmat, FVs, ntp, sdim, sdim)           /* F filt_var[n] */                     \
    X(Gmat, iVs, ntp, sdim, sdim)           /* pred_var[n]^-1 */                    \
    X(Gmat, Gt, ntp, sdim, sdim)            /* H' R^-1 H over the objects observed at time n+1 */ \
    X(Gmat, filt_LU, ntp + 1, sdim, sdim)   /* LU factor of M at observed n */      \
    X(Gvec, filt_piv, ntp + 1, sdim, 1)     /* its pivots, as numbers */

/* The projection of the replicate being filtered, the products and the scratch of Stat: GSL
 * type, field, rows, columns (in ntp and sdim). Nothing in the workspace has a gene dimension:
 * the data enter through B, c, Gt, lndetRt and nobst (engine/gene_products.h). */
#define STAT_OBJECTS(X)                                                             \
    X(Gmat, B, sdim, ntp)                   /* column n-1: H' R^-1 y(n), observed n */ \
    X(Gvec, c, ntp, 1)                      /* element n-1: y(n)' R^-1 y(n) */       \
    X(Gmat, M, sdim, sdim)                  /* information matrix of the update */  \
    X(Gvec, Gm, sdim, 1)                    /* H' R^-1 H times the predicted mean */ \
    X(Gvec, Ke, sdim, 1)                    /* gain times innovation */             \
    X(Gvec, tHiRe, sdim, 1)                 /* H' R^-1 e, e the innovation */       \
    X(Gvec, lndetP, ntp, 1)                 /* element n: ln det pred_var[n] */      \
    X(Gvec, lndetMt, ntp + 1, 1)            /* element n: ln det M at observed n */  \
    X(Gvec, lndetRt, ntp, 1)                /* element n-1: sum of ln R_i observed at n */ \
    X(Gvec, nobst, ntp, 1)                  /* element n-1: objects observed at n */  \
    X(Gmat, LU, sdim, sdim)                 /* LU factor scratch */                 \
    X(gsl_permutation, p, sdim, 1)          /* pivots that go with LU */            \
    X(Gvec, w1, sdim, 1)                    /* vector scratch of the smoother */    \
    X(Gmat, W1, sdim, sdim)                 /* matrix scratch of the smoother */    \
    X(Gmat, W2, sdim, sdim)                 /* matrix scratch of the smoother */

/* The state of the current pass: type, field, value in a fresh or zeroed workspace. */
#define STAT_SCALARS(X)                                                                          \
    X(double, llh, 0.0)        /* log-likelihood of the replicate last filtered */               \
    X(int, ndata, 0)           /* time point of the last update with data of the pass, 0 none */ \
    X(int, nsmth, ntp + 1)     /* lowest smoothed slot of the current pass, ntp+1 none */        \
    X(int, lagone_done, FALSE) /* TRUE when lagone_cov belongs to the current smoothing pass */  \
    X(int, proj_ready, FALSE)  /* TRUE when B, c, Gt, lndetRt, nobst are for the next pass */    \
    X(int, nobj, 0)            /* objects of the projected replicate */                          \
    X(double, eRe, 0.0)        /* e' R^-1 e of the last update with data */                      \
    X(double, lndetM, 0.0)     /* ln det M of the last update with data */

/* Every array and object is owned by the workspace. */
struct Stat {
    int ntp; /* grid time points, > 0 */
#define STAT_ARRAY(type, name, slots, rows, cols) type **name;
    STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
#define STAT_OBJECT(type, name, rows, cols) type *name;
    STAT_OBJECTS(STAT_OBJECT)
#undef STAT_OBJECT
#define STAT_SCALAR(type, name, fresh) type name;
    STAT_SCALARS(STAT_SCALAR)
#undef STAT_SCALAR
};

/* A zero workspace for replicates shaped as Y (ntp, nobj) and a state of sdim of mp; the caller
 * owns it. */
Stat *Stat_new(const TSdat *Y, const MdlPrms *mp);
void Stat_free(Stat *X);
OWN_RELEASE(Stat, Stat_free);
/* Every array and object := 0 (the pivots stay) and the pass state := its fresh value (llh 0). */
void Stat_set_zero(Stat *X);

int Stat_get_ntp(const Stat *X);
int Stat_get_sdim(const Stat *X); /* the length of pred_exp[0] */
double Stat_get_llh(const Stat *X);

/* A(i, j) := element i of the state mean of kind and slot j: column j is the mean of slot j of
 * pred_exp (kind 'p', slots 0..ntp-1), filt_exp ('f') or smth_exp ('s', both slots 0..ntp). A has
 * sdim rows and at most as many columns as the kind has slots. */
void Stat_mean_to_Gmat_l(Gmat *A, const Stat *X, char kind);

/* The six statistics of Suff, which Suff_add sums: GSL type, field, rows, columns. Those over the
 * states come from the smoother alone; those over the data have the gene dimension. */
#define SUFF_STATE_STATISTICS(X)                                                                 \
    X(Gvec, Tmu0, sdim, 1)      /* smoothed initial mean smth_exp[0] (summed over replicates) */ \
    X(Gmat, Txx, sdim, sdim)    /* sum over observed n of m(n) m(n)' + V(n) */                   \
    X(Gmat, Txx1, sdim, sdim)   /* sum over n = 1..ntp of m(n) m(n-1)' + L(n-1) or L(n-1)' */    \
    X(Gmat, Tx1x1, sdim, sdim)  /* sum over n = 0..ntp-1 of m(n) m(n)' + V(n) */
#define SUFF_DATA_STATISTICS(X)                                                                  \
    X(Gvec, Tyy, nobj, 1)       /* sum over observed n of y_n elementwise squared */             \
    X(Gmat, Tyx, nobj, sdim)    /* sum over observed n of y_n m(n)' */
#define SUFF_STATISTICS(X) SUFF_STATE_STATISTICS(X) SUFF_DATA_STATISTICS(X)

/* The scratch of the update: GSL type, field, rows, columns. */
#define SUFF_SCRATCH(X)                                                                          \
    X(Gmat, LU, sdim, sdim)         /* LU factor scratch of the update */                        \
    X(gsl_permutation, p, sdim, 1)  /* pivots that go with LU */                                 \
    X(Gmat, iTxx, sdim, sdim)       /* Txx^-1 of the update */                                   \
    X(Gmat, HT, nobj, sdim)         /* H Txx' of the noise update (row i is Txx h_i) */

/* Statistics of one replicate or, summed, of all replicates of an E-step; every field owned.
 * lag_exact chooses how Txx1 takes the lag-one covariance L(n-1) = J(n-1) V(n), which is
 * Cov(x(n-1), x(n) | data): FALSE (a new record) adds L(n-1) itself, the orientation of plain
 * EM, whose results it keeps; TRUE adds L(n-1)' = V(n) J(n-1)' = Cov(x(n), x(n-1) | data), so that
 * Txx1 is the sum of E[x(n) x(n-1)'] and the update is the exact M-step of the likelihood. */
struct Suff {
#define SUFF_FIELD(type, name, rows, cols) type *name;
    SUFF_STATISTICS(SUFF_FIELD)
    SUFF_SCRATCH(SUFF_FIELD)
#undef SUFF_FIELD
    int lag_exact; /* TRUE or FALSE, see above; kept by Suff_set_zero */
};

/* A zero record for replicates shaped as Y (nobj) and the state of X (sdim); requires
 * Stat_get_ntp(X) == TSdat_get_ntp(Y). The caller owns it. */
Suff *Suff_new(const TSdat *Y, const Stat *X);
/* A zero record for the statistics over the states of X's replicates alone (its data statistics
 * and HT have one object row, not one per gene). The caller owns it. */
Suff *Suff_new_states(const Stat *X);
void Suff_free(Suff *T);
OWN_RELEASE(Suff, Suff_free);
/* Every element of every field := 0; the pivots and lag_exact stay. */
void Suff_set_zero(Suff *T);
/* The statistics over the states := 0, the rest as it is. */
void Suff_set_zero_states(Suff *T);
/* The orientation of the lag-one term in Txx1 from now on: TRUE or FALSE (see Suff). */
void Suff_set_lag_exact(Suff *T, int exact);

/* The totals that take the ridge term before the update. */
Gmat *Suff_get_Txx(const Suff *T);
Gmat *Suff_get_Tx1x1(const Suff *T);

#endif
