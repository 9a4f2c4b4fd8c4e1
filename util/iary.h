/* Iary: a growable array of ints (column counts of replicates, indices of selected objects). */
#ifndef KORVEL_UTIL_IARY_H
#define KORVEL_UTIL_IARY_H

#include "util/own.h"

struct Iary {
    int *buff; /* capa ints, zero-filled at allocation; owned */
    int capa;  /* > 0 */
    int size;  /* ints in use, 0..capa */
};

Iary *Iary_new(int capa);
void Iary_free(Iary *s);
OWN_RELEASE(Iary, Iary_free);
int Iary_get_size(const Iary *s);
int Iary_get(const Iary *s, int i);
/* Appends v, doubling the capacity when full; returns the new size. */
int Iary_add(Iary *s, int v);

#endif
