/*
 * Stores ints by value through the growable templates; adding to a full container moves the
 * storage, so a pointer into buff must not be kept across Iary_add.
 */
#include "util/iary.h"

#include <cstdlib>

#include "util/growable.h"

Iary *Iary_new(int capa)
{
    REQUIRE(capa > 0);
    Iary *s = util_calloc_of<Iary>();
    s->buff = growable::alloc_storage<int>(capa);
    s->capa = capa;
    s->size = 0;
    return s;
}

void Iary_free(Iary *s)
{
    REQUIRE(s != nullptr);
    free(s->buff);
    free(s);
}

int Iary_get_size(const Iary *s) { return growable::get_size(s); }
int Iary_get(const Iary *s, int i) { return growable::get(s, i); }
int Iary_add(Iary *s, int v) { return growable::add(s, v); }
