/* The centring of a data set: how far its genes sit from 0 in their own standard deviations.
 * KORVEL-EM warns of data far from centred before a fit, and the report page says the same, from
 * this one measure. */
#ifndef KORVEL_TSDAT_CENTRING_H
#define KORVEL_TSDAT_CENTRING_H

#include "tsdat/tsdat.h"

/* The data are called far from centred when TSdatA_centring is above this: the typical gene then
 * lies more than two of its standard deviations from 0, which the persistent states of the model
 * rarely give (the bundled example, simulated from it: 1.07), while expression levels that were
 * not centred give far more (the fruitfly and arth800 log2 data: 31 and 15). */
#define TSDAT_CENTRING_LIMIT 2.0

/* The median over the genes of |m_i| / s_i, with m_i the mean and s_i the population standard
 * deviation (two passes) of gene i over its observed cells in every replicate (a missing cell
 * does not count). A gene whose values are all equal counts as +Inf, or as 0 when they are all 0;
 * a gene with no observed cell does not count; NAN when no gene counts. */
double TSdatA_centring(const TSdatA *Ys);

#endif
