/* MdlPrms: the parameter set of the linear Gaussian state-space model
 *   y(t) = H x(t) + w(t), w ~ N(0, diag(R));  x(t) = F x(t-1) + v(t), v ~ N(0, diag(Q));
 *   x(0) ~ N(mu0, V0).
 * Each EM run owns one; getters hand out the stored parts for in-place use. */
#ifndef KORVEL_MODEL_MDLPRMS_H
#define KORVEL_MODEL_MDLPRMS_H

#include "numeric/gsl_myext.h"
#include "util/own.h"

struct MdlPrms {
    Gvec *inie;  /* sdim, initial state mean mu0; owned */
    Gmat *iniv;  /* sdim x sdim, initial state covariance V0; owned */
    Gmat *obsm;  /* nobj x sdim, observation matrix H; owned */
    Gmat *sysm;  /* sdim x sdim, system matrix F; owned */
    Gdiag *obsn; /* nobj, diagonal of R; owned */
    Gdiag *sysn; /* sdim, diagonal of Q; owned */
};

/* A new parameter set with all six parts zero. nobj, sdim >= 1. */
MdlPrms *MdlPrms_alloc(int nobj, int sdim);
void MdlPrms_free(MdlPrms *mp);
OWN_RELEASE(MdlPrms, MdlPrms_free);

Gvec *MdlPrms_get_inie(const MdlPrms *mp);
Gmat *MdlPrms_get_iniv(const MdlPrms *mp);
Gmat *MdlPrms_get_obs_mat(const MdlPrms *mp);
Gmat *MdlPrms_get_sys_mat(const MdlPrms *mp);
Gdiag *MdlPrms_get_obs_noise(const MdlPrms *mp);
Gdiag *MdlPrms_get_sys_noise(const MdlPrms *mp);
int MdlPrms_get_sdim(const MdlPrms *mp); /* rows of F */
int MdlPrms_get_nobj(const MdlPrms *mp); /* rows of H */

/* Copies every part of src into dst (same dimensions). */
void MdlPrms_memcpy(MdlPrms *dst, const MdlPrms *src);

/* Normal form through the SVD of R^-1/2 H = U S V': H := diag(sqrt R) U diag(S), F := V' F V,
 * mu0 := V' mu0, eigen := S^2 (non-increasing). This is H V exactly, a change of state
 * coordinates under which Q = I and V0 = sd0^2 I are unchanged. eigen: sdim; V: sdim x sdim.
 * Requires nobj >= sdim. */
void MdlPrms_constrain(MdlPrms *mp, Gvec *eigen, Gmat *V);
/* Psi = diag(eigen)^-1 H' diag(R)^-1/2, a new sdim x nobj matrix owned by the caller. */
Gmat *MdlPrms_module_mat(const MdlPrms *mp, const Gvec *eigen);

#endif
