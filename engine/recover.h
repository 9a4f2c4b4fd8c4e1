/* Data recovering: the state means of the workspace Stat mapped back to data space through the
 * observation matrix, for the estimate files. */
#ifndef KORVEL_ENGINE_RECOVER_H
#define KORVEL_ENGINE_RECOVER_H

#include "engine/stat.h"
#include "model/mdlprms.h"

/* Column n-1 of eY (nobj x ntp) := H times the state mean of time point n for kind 'p'
 * (pred_exp[n-1]), 'f' (filt_exp[n]) or 's' (smth_exp[n]). */
void Data_Recovering(Gmat *eY, char kind, const MdlPrms *mp, const Stat *X);
/* S (sdim x ntp) := the state means of kind by time point, column n-1 for time point n: the
 * matrix Data_Recovering multiplies H by. */
void Data_Recovering_means(Gmat *S, char kind, const Stat *X);
/* The rows of gene block b (numeric/thread_pool.h) of H S: eY has the block's length of rows; with S
 * from Data_Recovering_means the values are those of Data_Recovering, bit for bit. */
void Data_Recovering_block(Gmat *eY, const Gmat *H, const Gmat *S, int b);

#endif
