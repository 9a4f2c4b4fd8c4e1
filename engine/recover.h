/* Data recovering: the state means of the workspace Stat mapped back to data space through the
 * observation matrix, for the estimate files. */
#ifndef KORVEL_ENGINE_RECOVER_H
#define KORVEL_ENGINE_RECOVER_H

#include "engine/stat.h"
#include "model/mdlprms.h"

/* Column n-1 of eY (nobj x ntp) := H times the state mean of time point n for kind 'p'
 * (pred_exp[n-1]), 'f' (filt_exp[n]) or 's' (smth_exp[n]). */
void Data_Recovering(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X);
/* The rows of gene block b (engine/threads.h) of the same: eY has the block's length of rows;
 * the values are those of Data_Recovering, bit for bit. */
void Data_Recovering_block(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X, int b);

#endif
