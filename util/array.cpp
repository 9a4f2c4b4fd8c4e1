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
int Array_get_capa(const Array *a) { return growable::get_capa(a); }

void **Array_get_buff(const Array *a)
{
    REQUIRE(a != nullptr);
    REQUIRE(a->buff != nullptr);
    return a->buff;
}

void *Array_get(const Array *a, int i) { return growable::get(a, i); }

void *Array_set(Array *a, int i, void *p)
{
    REQUIRE(p != nullptr);
    return growable::set(a, i, p);
}

void Array_set_size(Array *a, int n) { growable::set_size(a, n); }
void Array_set_capa(Array *a, int n) { growable::set_capa(a, n); }
void Array_set_buff(Array *a, void **b) { growable::set_buff(a, b); }
int Array_extend(Array *a, int n) { return growable::extend(a, n); }
int Array_add(Array *a, void *p) { return growable::add(a, p); }

int Array_append(Array *to, const Array *from)
{
    int n = Array_get_size(from);
    for (int i = 0; i < n; i++) Array_add(to, from->buff[i]);
    return n;
}
