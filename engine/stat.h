/* Stat: the workspace of the filter and smoother of one EM run. It holds, for the replicate last
 * processed, predicted, filtered and smoothed state means and variances, smoother gains, lag-one
 * covariances, the products the smoother reuses and all scratch, so that the passes allocate
 * nothing. Suff: the sufficient statistics of the E-step with the scratch of the M-step. */
#ifndef KORVEL_ENGINE_STAT_H
#define KORVEL_ENGINE_STAT_H

#include "model/mdlprms.h"
#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/own.h"

/* Slots: filtered and smoothed arrays 0..ntp (slot 0 the initial state); prediction, gain,
 * lag-one, FVs and iVs arrays 0..ntp-1, prediction slot n being the prediction of time n+1. */
struct Stat {
    int ntp;                  /* grid time points, > 0 */
    double llh;               /* log-likelihood of the replicate last filtered */
    Gvec **pred_exp;          /* ntp vectors of sdim, predicted means; owned */
    Gmat **pred_var;          /* ntp sdim x sdim, predicted variances; owned */
    Gvec **filt_exp;          /* ntp+1 vectors of sdim, filtered means; owned */
    Gmat **filt_var;          /* ntp+1 sdim x sdim, filtered variances; owned */
    Gvec **smth_exp;          /* ntp+1 vectors of sdim, smoothed means; owned */
    Gmat **smth_var;          /* ntp+1 sdim x sdim, smoothed variances; owned */
    Gmat **lagone_cov;        /* ntp sdim x sdim, J(n) smth_var[n+1]; owned */
    Gmat **smth_gain;         /* ntp sdim x sdim, smoother gains J(n); owned */
    Gmat **FVs;               /* ntp sdim x sdim, F filt_var[n]; owned */
    Gmat **iVs;               /* ntp sdim x sdim, pred_var[n]^-1; owned */
    Gmat *iRH;                /* nobj x sdim, R^-1 H; owned */
    Gmat *tHiRH;              /* sdim x sdim, H' R^-1 H; owned */
    Gmat *M;                  /* sdim x sdim, information matrix of the update; owned */
    Gvec *e;                  /* nobj, innovation of the update; owned */
    Gvec *Ke;                 /* sdim, gain times innovation; owned */
    Gvec *tHiRe;              /* sdim, H' R^-1 e; owned */
    Gmat *I_KH;               /* sdim x sdim, I - K H; owned */
    Gmat *LU;                 /* sdim x sdim, LU factor scratch; owned */
    gsl_permutation *p;       /* sdim, pivots that go with LU; owned */
    Gvec *w1;                 /* sdim, vector scratch; owned */
    Gmat *W1;                 /* sdim x sdim, matrix scratch; owned */
    Gmat *W2;                 /* sdim x sdim, matrix scratch; owned */
    Gvec *lnR;                /* nobj, ln R_i, formed with iRH and tHiRH; owned */
    int ndata;                /* time point of the last update with data of the pass, 0 none */
    int nsmth;                /* lowest smoothed slot of the current pass, ntp+1 none */
    int lagone_done;          /* TRUE when lagone_cov belongs to the current smoothing pass */
};

/* A zero workspace for replicates shaped as Y (ntp, nobj) and a state of sdim of mp; the caller
 * owns it. */
Stat *Stat_new(const TSdat *Y, const MdlPrms *mp);
void Stat_free(Stat *X);
OWN_RELEASE(Stat, Stat_free);
/* llh := 0 and every element of every array and scratch object := 0; the pivots stay. */
void Stat_set_zero(Stat *X);

int Stat_get_ntp(const Stat *X);
int Stat_get_sdim(const Stat *X);

/* Kind 'p' (slots 0..ntp-1), 'f' or 's' (slots 0..ntp); Stat_get_var also takes 'l'
 * (lag-one, slots 0..ntp-1). The stored object is returned. */
Gvec *Stat_get_mean(const Stat *X, char kind, int n);
Gmat *Stat_get_var(const Stat *X, char kind, int n);
/* Element i (0..sdim-1) of Stat_get_mean(X, kind, n). */
double Stat_get_mean_elm(const Stat *X, char kind, int i, int n);
/* Slot n (0..ntp-1). */
Gmat *Stat_get_smth_gain(const Stat *X, int n);
Gmat *Stat_get_FV(const Stat *X, int n);
Gmat *Stat_get_iV(const Stat *X, int n);

Gmat *Stat_get_iRH(const Stat *X);
Gmat *Stat_get_tHiRH(const Stat *X);
Gmat *Stat_get_M(const Stat *X);
Gvec *Stat_get_e(const Stat *X);
Gvec *Stat_get_Ke(const Stat *X);
Gvec *Stat_get_tHiRe(const Stat *X);
Gmat *Stat_get_I_KH(const Stat *X);
Gmat *Stat_get_LU(const Stat *X);
gsl_permutation *Stat_get_p(const Stat *X);
Gvec *Stat_get_w1(const Stat *X);
Gmat *Stat_get_W1(const Stat *X);
Gmat *Stat_get_W2(const Stat *X);

void Stat_add_llh(Stat *X, double a);
double Stat_get_llh(const Stat *X);

/* A(i, j) := element i of Stat_get_mean(X, kind, j): column j is the mean of slot j. A has sdim
 * rows and at most as many columns as the kind has slots; kind 'p', 'f' or 's'. */
void Stat_mean_to_Gmat_l(Gmat *A, const Stat *X, char kind);

/* Statistics of one replicate or, summed, of all replicates of an E-step. */
struct Suff {
    Gvec *Tmu0;         /* sdim, smoothed initial mean smth_exp[0] (summed over replicates); owned */
    Gvec *Tyy;          /* nobj, sum over observed n of y_n elementwise squared; owned */
    Gmat *Tyx;          /* nobj x sdim, sum over observed n of y_n m(n)'; owned */
    Gmat *Txx;          /* sdim x sdim, sum over observed n of m(n) m(n)' + V(n); owned */
    Gmat *Txx1;         /* sdim x sdim, sum over n = 1..ntp of m(n) m(n-1)' + L(n-1); owned */
    Gmat *Tx1x1;        /* sdim x sdim, sum over n = 0..ntp-1 of m(n) m(n)' + V(n); owned */
    Gmat *LU;           /* sdim x sdim, LU factor scratch of the update; owned */
    gsl_permutation *p; /* sdim, pivots that go with LU; owned */
    Gvec *w;            /* sdim, row buffer of the update's solves; owned */
    Gvec *w1;           /* nobj, E-step scratch; owned */
    Gvec *v1;           /* sdim, noise update scratch; owned */
    Gvec *v2;           /* sdim, noise update scratch; owned */
    Gmat *HT;           /* nobj x sdim, H Txx' of the noise update (row i is Txx h_i); owned */
};

/* A zero record for replicates shaped as Y (nobj) and the state of X (sdim); requires
 * Stat_get_ntp(X) == TSdat_get_ntp(Y). The caller owns it. */
Suff *Suff_new(const TSdat *Y, const Stat *X);
void Suff_free(Suff *T);
OWN_RELEASE(Suff, Suff_free);
/* Every element of every field := 0; the pivots stay. */
void Suff_set_zero(Suff *T);

Gvec *Suff_get_Tmu0(const Suff *T);
Gvec *Suff_get_Tyy(const Suff *T);
Gmat *Suff_get_Tyx(const Suff *T);
Gmat *Suff_get_Txx(const Suff *T);
Gmat *Suff_get_Txx1(const Suff *T);
Gmat *Suff_get_Tx1x1(const Suff *T);
Gmat *Suff_get_LU(const Suff *T);
gsl_permutation *Suff_get_p(const Suff *T);
Gvec *Suff_get_w(const Suff *T);
Gvec *Suff_get_w1(const Suff *T);
Gvec *Suff_get_v1(const Suff *T);
Gvec *Suff_get_v2(const Suff *T);
Gmat *Suff_get_HT(const Suff *T);

#endif
