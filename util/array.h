/* Array: a growable array of pointers to objects it does not own (the cells of a line or a table). */
#ifndef KORVEL_UTIL_ARRAY_H
#define KORVEL_UTIL_ARRAY_H

struct Array {
    void **buff; /* capa pointers, zero-filled at allocation; owned (not the objects) */
    int capa;    /* > 0 */
    int size;    /* pointers in use, 0..capa */
};

/* A failed allocation of the record or its storage prints "Allocation Failed." on standard output
 * and exits with status 1. */
Array *Array_new(int capa);
/* Calls release on every element in index order, then frees the array. */
void Array_free(Array *a, void (*release)(void *));
/* Frees the array but not its elements (they have been handed on). */
void Array_envelope_free(Array *a);
int Array_get_size(const Array *a);
void *Array_get(const Array *a, int i);
/* Appends p, doubling the capacity when full; returns the new size. */
int Array_add(Array *a, void *p);

#endif
