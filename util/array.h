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
int Array_get_capa(const Array *a);
void **Array_get_buff(const Array *a);
void *Array_get(const Array *a, int i);
void *Array_set(Array *a, int i, void *p);
void Array_set_size(Array *a, int n);
void Array_set_capa(Array *a, int n);
void Array_set_buff(Array *a, void **b);
int Array_extend(Array *a, int n);
int Array_add(Array *a, void *p);
/* Adds every element of from, in order; returns the number added. */
int Array_append(Array *to, const Array *from);

#endif
