/*
 * Keeps a growable list of pointers, leaving size checks, indexed reads and doubling appends to
 * the growable templates and writing out only creation and the two ways of freeing.
 */
#include "util/array.h"

#include <cstdlib>

#include "util/growable.h"

Array *Array_new(int capa)
{
    REQUIRE(capa > 0);
    Array *a = util_calloc_of<Array>();
    a->buff = growable::alloc_storage<void *>(capa);
    a->capa = capa;
    a->size = 0;
    return a;
}

void Array_free(Array *a, void (*release)(void *))
{
    REQUIRE(a != nullptr);
    REQUIRE(release != nullptr);
    // Slots from size up to capa are skipped, so release never sees the unused null ones.
    for (int i = 0; i < a->size; i++) release(a->buff[i]);
    Array_envelope_free(a);
}

void Array_envelope_free(Array *a)
{
    REQUIRE(a != nullptr);
    free(a->buff);
    free(a);
}

int Array_get_size(const Array *a) { return growable::get_size(a); }
void *Array_get(const Array *a, int i) { return growable::get(a, i); }
int Array_add(Array *a, void *p) { return growable::add(a, p); }
