/* The M-step of the engine: new parameters in closed form from the total statistics Suff of an
 * E-step over the data set. Allocates nothing (the scratch is Suff's). */
#ifndef KORVEL_ENGINE_UPDATE_H
#define KORVEL_ENGINE_UPDATE_H

#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* M-step from the totals T over the data set Ys: optionally mu0 := Tmu0 / ntsd; H := Tyx Txx^-1
 * (through the inverse of Txx, block by block of genes);
 * F := Txx1 Tx1x1^-1; R_i := (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp, all R_i := their mean
 * when equal_obsn is 1. Q and V0 stay. */
void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie);

/* The parts of the M-step, for a caller that passes over the genes itself (engine/obsv.h): */
/* mu0 (when update_inie is 1) and F from T, and T->iTxx := Txx^-1; ntsd replicates. */
void Update_MdlPrms_states(MdlPrms *mp, Suff *T, int ntsd, int update_inie);
/* H and R of the len rows from first, from Txx and iTxx of T (Update_MdlPrms_states done), the
 * per-gene Tyy of all genes, the block's rows Tyx of the statistic and nsamp samples; HT (len x
 * sdim) is scratch. */
void Update_MdlPrms_rows(MdlPrms *mp, const Suff *T, const Gvec *Tyy, const Gmat *Tyx, Gmat *HT, int nsamp,
                         int first, int len);
/* Every R_i := the mean of the R_i. */
void Update_MdlPrms_equal_noise(MdlPrms *mp);

#endif
