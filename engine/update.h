/* The M-step of the engine, all of it: new parameters in closed form from the total statistics
 * Suff of an E-step over the data set, either from Suff alone or, in one pass over the data with
 * the fit's gene-dimensional products (engine/gene_products.h), with the rows of the genes with
 * missing cells over their observed points. Allocates nothing (the scratch is Suff's and the
 * products'). */
#ifndef KORVEL_ENGINE_UPDATE_H
#define KORVEL_ENGINE_UPDATE_H

#include "engine/gene_products.h"
#include "engine/stat.h"
#include "model/mdlprms.h"
#include "tsdat/tsdat.h"

/* M-step from the totals T over the data set Ys: optionally mu0 := Tmu0 / ntsd; H := Tyx Txx^-1
 * (through the inverse of Txx, block by block of genes);
 * F := Txx1 Tx1x1^-1; R_i := (Tyy_i - 2 h_i' tyx_i + h_i' Txx h_i) / nsamp, all R_i := their mean
 * when equal_obsn is 1. Q and V0 stay. */
void Update_MdlPrms(MdlPrms *mp, const TSdatA *Ys, Suff *T, int equal_obsn, int update_inie);

/* The M-step from T's statistics over the states and the states in gp->Xs, reading the data
 * once: per gene block its statistics over the data (in scratch of the thread: they are not
 * kept), its rows of H and R and, with it, its share of the projection of the new model, which is
 * then made (gp->fresh := TRUE). The new model is that of GeneProducts_data_stats and
 * Update_MdlPrms, bit for bit, but for the genes with missing cells: their rows of H and R are
 * those over their observed points alone (h_i = tyx_i Txx_i^-1, Txx_i less m m' + V of the times
 * of their missing cells), and with equal_obsn the shared R is pooled over the observed cells.
 * nsamp is the number of samples. T may hold the states only (Suff_new_states). */
void Update_MdlPrms_and_project(MdlPrms *mp, GeneProducts *gp, Suff *T, int equal_obsn, int update_inie, int nsamp);

#endif
