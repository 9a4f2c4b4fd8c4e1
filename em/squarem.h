/* Squarem: the accelerated EM iteration of a run (SQUAREM, scheme S3 of Varadhan and Roland 2008)
 * over theta = (H, F, ln R, and mu0 when the run estimates it). A cycle from an accepted point
 * theta0 makes two EM steps theta1 = M(theta0), theta2 = M(theta1), extrapolates along them and
 * makes one more EM step from the extrapolated point; it keeps the point that step reaches when
 * its log-likelihood is finite and at least that of theta0 and theta1, otherwise theta2. The record
 * holds a cycle's points and the cap of its step length; the E- and M-steps are those of plain EM
 * (em/repli.h), with the exact lag-one term (engine/stat.h, Suff). */
#ifndef KORVEL_EM_SQUAREM_H
#define KORVEL_EM_SQUAREM_H

#include <vector>

#include "em/repli.h"
#include "model/mdlprms.h"
#include "util/own.h"

/* Accepted cycles in a row whose log-likelihood change is below cond that stop a run. */
#define SQUAREM_CALM_CYCLES 3
/* The share of a run's E-steps in each of the two windows whose gains project the gain the run
 * has left (Squarem_tail_gain): a run of n E-steps compares its last n / SQUAREM_TAIL_SHARE with
 * the n / SQUAREM_TAIL_SHARE before them. */
#define SQUAREM_TAIL_SHARE 8
/* Factor by which the cap of the step length grows and shrinks. */
#define SQUAREM_STEP_FACTOR 4.0

struct Squarem {
    MdlPrms *th0;    /* theta0, the accepted point the cycle starts from (nobj x sdim); owned */
    MdlPrms *th1;    /* theta1 = M(theta0); owned */
    MdlPrms *th2;    /* theta2 = M(theta1), the plain double step and the fallback; owned */
    double step_max; /* cap of -alpha, >= 1; 1 in a fresh run */
    int ncalm;       /* accepted cycles in a row whose change was below cond */
    int ncycle;      /* cycles the run completed */
    int nextrap;     /* of those, cycles that tried an extrapolated point */
    int nreject;     /* of those, cycles that fell back to theta2 */
};

/* A fresh record for models of nobj objects and sdim states; the caller owns it. */
Squarem *Squarem_new(int nobj, int sdim);
void Squarem_free(Squarem *sq);
OWN_RELEASE(Squarem, Squarem_free);
/* Back to fresh: step_max 1, counters 0 (the points are overwritten by the next cycle). */
void Squarem_reset(Squarem *sq);

/* alpha = -|r| / |v| over theta, r = theta1 - theta0, v = theta2 - 2 theta1 + theta0, clamped to
 * [-step_max, -1]; -1 when r is zero or not a number, -step_max when only v is zero. with_mu0:
 * TRUE when theta holds mu0. */
double Squarem_step_length(const MdlPrms *th0, const MdlPrms *th1, const MdlPrms *th2, int with_mu0,
                           double step_max);
/* out := theta0 - 2 alpha r + alpha^2 v on H, F and ln R (R := exp of it) and, when with_mu0, mu0;
 * every other part (Q, V0, and mu0 otherwise) from th0. out may not be one of the three. */
void Squarem_extrapolate(MdlPrms *out, const MdlPrms *th0, const MdlPrms *th1, const MdlPrms *th2,
                         double alpha, int with_mu0);
/* dst := src (MdlPrms_memcpy), the gene-dimensional parts H and R gene block by gene block on the
 * thread pool. */
void Squarem_copy(MdlPrms *dst, const MdlPrms *src);
/* The cap after a cycle that took step alpha: times SQUAREM_STEP_FACTOR when the step was accepted
 * at the cap (alpha == -step_max), divided by it, not below 1, when it was rejected. */
double Squarem_next_cap(double step_max, double alpha, int accepted);

/* The gain in log-likelihood that a run whose accepted points have the trace pairs (E-steps
 * ascending, log-likelihood; Repli_get_trace) has left, projected from its last two windows of
 * w = max(1, n / share) E-steps each, n the E-steps of its last point: B the gain over the last
 * window, A that over the window before it (each point's log-likelihood that of the last point at
 * or before the window's edge). A climb that slows geometrically gains B rho / (1 - rho) more,
 * rho = B / A. INFINITY when the climb does not slow (B >= A) or a gain is not a number; 0 when
 * B <= 0 (nothing gained: the optimum up to rounding) or when the two windows reach back before
 * the first point. The windows grow with the run, so that they span the bursts of an accelerated
 * climb (cycles of small gains between long extrapolations). Requires share >= 2. */
double Squarem_tail_gain(const std::vector<double> &trace, int share);

/* The accelerated iteration of r from its current model (r->sq set): at most nloop E-steps, each
 * counted in cloop and followed by the step hook; the trial points' E-steps included. The run ends
 * at an accepted point with its E-step done (cllh its log-likelihood, pllh that of the accepted
 * point before it), converged when SQUAREM_CALM_CYCLES cycles in a row changed the accepted
 * log-likelihood by less than cond and the gain it has left (Squarem_tail_gain with
 * SQUAREM_TAIL_SHARE) is below cond too, so that a slow steady climb of small steps is not
 * taken for the optimum; not converged when it spent its nloop E-steps. Pauses after
 * every cycle it goes on from; a run with cloop above 0 goes on from such a point, first making
 * the E-step of its accepted point again (not counted: its log-likelihood is already in cllh). */
void Repli_EM_accel(Repli *r);

#endif
