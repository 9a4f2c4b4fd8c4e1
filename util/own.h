/* Own<T>: the one owning pointer of the system, a std::unique_ptr that releases a record with its
 * own _free. Each record's header names its release once, beside its _free, with
 * OWN_RELEASE(T, T_free); a scope then holds a record as Own<T> p(T_new(...)). A pointer stored in
 * a record is never also held by an Own. */
#ifndef KORVEL_UTIL_OWN_H
#define KORVEL_UTIL_OWN_H

#include <memory>

/* The release of a T; only the specialisations of OWN_RELEASE exist. */
template <typename T> struct OwnFree;

#define OWN_RELEASE(T, release)                                 \
    template <> struct OwnFree<T> {                             \
        void operator()(T *p) const { release(p); }             \
    }

template <typename T> using Own = std::unique_ptr<T, OwnFree<T>>;

#endif
