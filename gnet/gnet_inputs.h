/* GnetInputs: what the network display is computed from, read and checked against each other:
 * the measurements, L (the number of objects listed per module and direction) and the model
 * files of a fit (projection matrix, system matrix, eigenvalues). Every inconsistency a user can
 * make stops the program with a message naming the files and exit status 1. */
#ifndef KORVEL_GNET_GNET_INPUTS_H
#define KORVEL_GNET_GNET_INPUTS_H

#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/own.h"
#include "util/table.h"

struct GnetInputs {
    TSdatA *Ys;  /* the measurements of nobj objects; owned */
    int L;       /* objects listed per module and direction, 1..nobj */
    Gmat *Psi;   /* s x nobj, projection matrix; owned */
    Gmat *F;     /* s x s, system matrix; owned */
    Gvec *eigen; /* s, eigenvalues; owned */
};

/* Reads, in this order, the data file data_fn, L from the settings file set_fn (Gnet_read_L), the
 * projection matrix psi_fn (nobj columns), the system matrix F_fn (s x s for the s rows of Psi)
 * and the eigenvalue file eigen_fn (s values); the first error stops the program. A new record
 * owned by the caller. */
GnetInputs *GnetInputs_read(const char *data_fn, const char *set_fn, const char *psi_fn, const char *F_fn,
                            const char *eigen_fn);
void GnetInputs_free(GnetInputs *in);
OWN_RELEASE(GnetInputs, GnetInputs_free);

/* L from cell (0, 0) of the settings table set, read from set_fn, for a data file data_fn of nobj
 * objects: an integer text (a fraction is dropped) between 1 and nobj. An empty table, a cell
 * that is not an integer and a value out of range (shown as its text when it does not fit an int)
 * each stop the program with a message naming set_fn; exit status 1. */
int Gnet_read_L(const Table *set, const char *set_fn, int nobj, const char *data_fn);

#endif
