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
int Iary_get_capa(const Iary *s) { return growable::get_capa(s); }

int *Iary_get_buff(const Iary *s)
{
    REQUIRE(s != nullptr);
    REQUIRE(s->buff != nullptr);
    return s->buff;
}

int Iary_get(const Iary *s, int i) { return growable::get(s, i); }
int Iary_set(Iary *s, int i, int v) { return growable::set(s, i, v); }
void Iary_set_size(Iary *s, int n) { growable::set_size(s, n); }
void Iary_set_capa(Iary *s, int n) { growable::set_capa(s, n); }
void Iary_set_buff(Iary *s, int *b) { growable::set_buff(s, b); }
int Iary_extend(Iary *s, int n) { return growable::extend(s, n); }
int Iary_add(Iary *s, int v) { return growable::add(s, v); }

int Iary_append(Iary *to, const Iary *from)
{
    int n = Iary_get_size(from);
    for (int i = 0; i < n; i++) Iary_add(to, from->buff[i]);
    return n;
}
