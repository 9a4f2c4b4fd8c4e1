/* IPgen: the initial parameter generator of the EM runs. It draws a starting parameter set from
 * its settings and one replicate of the data: H with random entries scaled to each object's data
 * variance, a random diagonal F, R from the data variances, Q = I and a fixed initial state. All
 * draws come from one generator in a fixed order, so the starts follow from settings and data. */
#ifndef KORVEL_EM_IPGEN_H
#define KORVEL_EM_IPGEN_H

#include <gsl/gsl_rng.h>

#include "model/mdlprms.h"
#include "tsdat/tsdat.h"
#include "util/own.h"

struct IPgen {
    gsl_rng *rgen; /* the generator every draw comes from; owned from IPgen_new on */
    int sdim;      /* state dimension K; >= 1 at every draw */
    double meanH;  /* mean of every drawn H entry */
    double sdH;    /* standard deviation of the H entries of a re-draw, >= 0 */
    double lowF;   /* lower bound of the uniform draws of F's diagonal, <= uppF */
    double uppF;   /* upper bound of those draws */
    double mu0;    /* every element of the initial state mean */
    double sd0;    /* initial state standard deviation: V0 = sd0^2 I */
};

/* What a generator draws from; the fields as in IPgen. */
struct IPgenOpts {
    int sdim;
    double meanH;
    double sdH;
    double lowF;
    double uppF;
    double mu0;
    double sd0;
};

/* A new generator with the values of o and the generator rng, which it takes over: IPgen_free
 * releases it. Stops when sdH < 0 (or not a number) or lowF > uppF, before anything is drawn;
 * an sdim below 1 is rejected by the first draw. */
IPgen *IPgen_new(const IPgenOpts *o, gsl_rng *rng);
/* Releases the generator together with its gsl_rng. */
void IPgen_free(IPgen *ipg);
OWN_RELEASE(IPgen, IPgen_free);

gsl_rng *IPgen_get_rgen(const IPgen *ipg);
int IPgen_get_sdim(const IPgen *ipg); /* requires sdim >= 1 */
double IPgen_get_meanH(const IPgen *ipg);
double IPgen_get_sdH(const IPgen *ipg); /* requires sdH >= 0 */
double IPgen_get_lowF(const IPgen *ipg);
double IPgen_get_uppF(const IPgen *ipg);
double IPgen_get_mu0(const IPgen *ipg);
double IPgen_get_sd0(const IPgen *ipg);

/* v_i = (sum_k y_ik^2)/n - m_i^2, m_i = (sum_k y_ik)/n over the n columns of Y in column order:
 * the population variance of each object in Y. An object whose values are all equal gets exactly
 * 0, and so does a rounding below 0. v has nobj elements. The one-pass form loses digits to
 * cancellation when the mean is large against the spread (a two-pass sum would not), but it is
 * kept: it seeds R and the H scale of every start, so another formula would change the starts
 * and with them every stored fit; genes whose spread vanishes are caught exactly beforehand. */
void IPgen_calc_data_var(Gvec *v, const TSdat *Y);

/* The data check made before the first draw: every object's values must vary in replicate 0
 * (as users number it, the first replicate), or its initial R would be 0. Otherwise stops with a
 * message naming the data file fn, the first such object and their number; exit status 1. */
void IPgen_check_data_var(const TSdatA *Ys, const char *fn);

/* A new parameter set drawn from Y (N = nobj of Y, K = sdim), owned by the caller:
 * mu0 = mu0 1, V0 = sd0^2 I, R = v, H(i,j) = meanH + N(0, v_i / K) row by row,
 * F = diag(U(lowF, uppF)), Q = I. Draws: the N x K normals of H, then the K uniforms of F. */
MdlPrms *IPgen_gen(IPgen *ipg, const TSdat *Y);
/* Overwrites every part of mp (nobj of Y rows, sdim states) with a re-draw: as IPgen_gen but
 * with H(i,j) = meanH + N(0, sdH^2). Same draws in the same order. */
void IPgen_regen(MdlPrms *mp, IPgen *ipg, const TSdat *Y);

#endif
