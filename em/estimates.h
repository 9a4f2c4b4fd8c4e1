/* The estimate files of a kept run: predicted, filtered and smoothed states and data of every
 * replicate, written side by side. */
#ifndef KORVEL_EM_ESTIMATES_H
#define KORVEL_EM_ESTIMATES_H

#include "em/repli.h"

/* Reruns filter and smoother over every replicate with r's model and writes the six state and
 * data estimate files; leaves the workspace zeroed. */
void Repli_write_estXY(Repli *r);
/* Writes the R matrices of Zs side by side: states (names null) to state_<kind>.dat, data
 * (names of the rows) to data_<kind>.dat; kind 'p', 'f' or 's'. */
void output_XY(Gmat **Zs, char **names, int R, char kind);

#endif
