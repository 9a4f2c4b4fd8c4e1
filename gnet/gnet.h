/* Gnet: the module and gene network display of a fitted model. For every module (row of the
 * projection matrix Psi) it selects the L objects with the largest and the L with the smallest
 * coefficients, forms the network G among the selected objects from the system matrix and the
 * eigenvalues, and writes the two displays. */
#ifndef KORVEL_GNET_GNET_H
#define KORVEL_GNET_GNET_H

#include <cstdio>

#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/iary.h"

/* The selection of Psi (s x nobj), 1 <= L <= nobj: a new array of 2 L s object indices owned by
 * the caller. Entries 2Lk .. 2Lk+L-1 are the "+" list of module k+1, the L largest coefficients
 * of row k, largest first; entries 2Lk+L .. 2Lk+2L-1 its "-" list, the L smallest, smallest
 * first. An object may stand in both lists of a module and in several modules.
 *
 * Each row is ordered by gsl_sort_vector_index, a heapsort, which is not stable: the order of
 * equal coefficients depends only on the row's values and their positions, not on the platform,
 * but it is not index order. The "-" list is the first L entries of that ascending order and the
 * "+" list the last L in reverse, so with L = nobj the "+" list is the "-" list reversed. A row of
 * nobj equal coefficients is left by the heap building and by every sift-down as it stands (each
 * stops at its first comparison of equal values), so each extraction only swaps the root with the
 * last heap entry: its ascending order is 1, 2, ..., nobj-1, 0, its "+" list 0, nobj-1, nobj-2, ...
 * and its "-" list 1, 2, 3, ... */
Iary *Gnet_select(const Gmat *Psi, int L);

/* G = Psel' diag(sqrt(eigen)) F Psel, n x n for the n entries of sel, where column j of Psel
 * (s x n) is the column of Psi (s x nobj) of object sel[j]; F is s x s, eigen has s values (a
 * negative one gives not-a-number entries). A new matrix owned by the caller. */
Gmat *Gnet_network(const Gmat *Psi, const Gmat *F, const Gvec *eigen, const Iary *sel);

/* The module display: line 1 "Module\tReplicate ID\t" and the replicate number (from 1) of every
 * sample column, line 2 "Module\tTime\t" and its time point, then per entry r of sel the label
 * "m(+)" or "m(-)" (module m = r / 2L + 1, "+" for the first L entries of each module), the object
 * name and its measured profile, "%.15f" per sample column. sel holds a multiple of 2L objects of
 * Ys (Gnet_select). */
void Gnet_write_module_display(FILE *fp, const TSdatA *Ys, const Iary *sel, int L);

/* The network display: "Module\tGene Name\t" and the names of the selection, then per entry r
 * the label and name as in the module display and row r of G (n x n, Gnet_network), "%.15f". */
void Gnet_write_network_display(FILE *fp, const TSdatA *Ys, const Iary *sel, const Gmat *G, int L);

#endif
