/* The one growable container behind Str, Array and Iary: storage of capa elements, size in use,
 * capacity doubled when an element is added to a full container. Internal to util/. */
#ifndef KORVEL_UTIL_GROWABLE_H
#define KORVEL_UTIL_GROWABLE_H

#include <climits>
#include <cstdlib>
#include <type_traits>

#include "util/util.h"

namespace growable {

/* The most elements a container holds: its int counters reach no further. */
const int GROWABLE_CAPA_MAX = INT_MAX;

/* The capacity a full container of capa elements grows to, for at most max elements: 2 capa, or
 * max when doubling would pass it (the doubling is never computed past max, so it cannot
 * overflow); capa itself when it is max already (the container cannot grow). 1 <= capa <= max. */
inline int grown_capa(int capa, int max)
{
    REQUIRE(1 <= capa && capa <= max);
    return capa <= max / 2 ? 2 * capa : max;
}

/* Zero-filled storage of n elements (a failed allocation ends the program). */
template <typename T> T *alloc_storage(int n) { return util_calloc_of<T>(static_cast<size_t>(n)); }

template <typename C> int get_size(const C *c)
{
    REQUIRE(c != nullptr);
    REQUIRE(0 <= c->size && c->size <= c->capa);
    return c->size;
}

/* Grows the storage to m elements, copying the elements in use; returns the new capacity. */
template <typename C> int extend(C *c, int m)
{
    REQUIRE(c != nullptr);
    REQUIRE(m > c->capa);
    auto *nb = alloc_storage<typename std::remove_pointer<decltype(c->buff)>::type>(m);
    for (int i = 0; i < c->size; i++) nb[i] = c->buff[i];
    /* Storage right after the record is part of the record's own allocation (a Str's first). */
    if (static_cast<void *>(c->buff) != static_cast<void *>(c + 1)) free(c->buff);
    c->buff = nb;
    c->capa = m;
    return m;
}

/* Appends v, doubling the capacity when full; returns the new size. A container that holds
 * GROWABLE_CAPA_MAX elements takes no more (its callers bound what they add well below it). */
template <typename C, typename T> int add(C *c, T v)
{
    REQUIRE(c != nullptr);
    int n = c->size;
    if (n == c->capa) {
        REQUIRE(n < GROWABLE_CAPA_MAX);
        extend(c, grown_capa(n, GROWABLE_CAPA_MAX));
    }
    c->size = n + 1;
    c->buff[n] = v;
    return n + 1;
}

template <typename C> auto get(const C *c, int i) -> decltype(c->buff[0])
{
    REQUIRE(c != nullptr);
    REQUIRE(0 <= i && i < c->size);
    return c->buff[i];
}

}  // namespace growable

#endif
