/* MdlPrms: the parameter set of the linear Gaussian state-space model
 *   y(t) = H x(t) + w(t), w ~ N(0, diag(R));  x(t) = F x(t-1) + v(t), v ~ N(0, diag(Q));
 *   x(0) ~ N(mu0, V0).
 * Each EM run owns one; getters hand out the stored parts for in-place use, and a set packs into
 * doubles for moving it between processes. */
#ifndef KORVEL_MODEL_MDLPRMS_H
#define KORVEL_MODEL_MDLPRMS_H

#include <cstddef>

#include "numeric/gsl_myext.h"
#include "util/own.h"

/* The parts of a parameter set, the one list of them: GSL type, field, rows, columns (in nobj and
 * sdim), getter MdlPrms_get_<getter>. Every part is owned by the set. Allocation, release, copy,
 * getters and packing follow from this list, in its order. */
#define MDLPRMS_FIELDS(X)                                                             \
    X(Gvec, inie, sdim, 1, inie)        /* initial state mean mu0 */                  \
    X(Gmat, iniv, sdim, sdim, iniv)     /* initial state covariance V0 */             \
    X(Gmat, obsm, nobj, sdim, obs_mat)  /* observation matrix H */                    \
    X(Gmat, sysm, sdim, sdim, sys_mat)  /* system matrix F */                         \
    X(Gdiag, obsn, nobj, 1, obs_noise)  /* diagonal of the observation noise R */     \
    X(Gdiag, sysn, sdim, 1, sys_noise)  /* diagonal of the system noise Q */

struct MdlPrms {
#define MDLPRMS_FIELD(type, name, rows, cols, getter) type *name;
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
};

/* A new parameter set with all six parts zero. nobj, sdim >= 1. */
MdlPrms *MdlPrms_alloc(int nobj, int sdim);
void MdlPrms_free(MdlPrms *mp);
OWN_RELEASE(MdlPrms, MdlPrms_free);

/* The stored parts, generated from the list: MdlPrms_get_inie (mu0), MdlPrms_get_iniv (V0),
 * MdlPrms_get_obs_mat (H), MdlPrms_get_sys_mat (F), MdlPrms_get_obs_noise (R) and
 * MdlPrms_get_sys_noise (Q). */
#define MDLPRMS_FIELD(type, name, rows, cols, getter) type *MdlPrms_get_##getter(const MdlPrms *mp);
MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
int MdlPrms_get_sdim(const MdlPrms *mp); /* rows of F */
int MdlPrms_get_nobj(const MdlPrms *mp); /* rows of H */

/* Copies every part of src into dst (same dimensions). */
void MdlPrms_memcpy(MdlPrms *dst, const MdlPrms *src);

/* The set as MdlPrms_pack_size(mp) doubles: nobj and sdim, then every part in the order of
 * MDLPRMS_FIELDS, a matrix row by row, each element bit for bit. MdlPrms_unpack fills mp, whose
 * nobj and sdim must be those in buf, so that unpacking a packed set gives it back exactly. */
size_t MdlPrms_pack_size(const MdlPrms *mp);
void MdlPrms_pack(const MdlPrms *mp, double *buf);
void MdlPrms_unpack(MdlPrms *mp, const double *buf);

/* Normal form through the SVD of R^-1/2 H = U S V': H := diag(sqrt R) U diag(S), F := V' F V,
 * mu0 := V' mu0, eigen := S^2 (non-increasing). This is H V exactly, a change of state
 * coordinates under which Q = I and V0 = sd0^2 I are unchanged. eigen: sdim; V: sdim x sdim.
 * Requires nobj >= sdim. */
void MdlPrms_constrain(MdlPrms *mp, Gvec *eigen, Gmat *V);
/* Psi = diag(eigen)^-1 H' diag(R)^-1/2, a new sdim x nobj matrix owned by the caller. */
Gmat *MdlPrms_module_mat(const MdlPrms *mp, const Gvec *eigen);

#endif
