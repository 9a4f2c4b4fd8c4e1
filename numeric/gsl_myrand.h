/* MyrngT: the random number source of a run. It fixes the generator algorithm (GSL's default
 * type, which GSL_RNG_TYPE may change) and a seed base; every generator it makes is seeded from
 * that base and a caller's index, so the draws follow from the seed base. */
#ifndef KORVEL_NUMERIC_GSL_MYRAND_H
#define KORVEL_NUMERIC_GSL_MYRAND_H

#include <cstdint>

#include <gsl/gsl_rng.h>

#include "util/own.h"

struct MyrngT {
    const gsl_rng_type *T; /* generator algorithm; owned by GSL, never released */
    int32_t base;          /* seed base; any value, 0 and negative included */
};

/* A new source with seed base base: runs gsl_rng_env_setup (which honours GSL_RNG_TYPE and
 * reports GSL_RNG_SEED on standard error) and takes gsl_rng_default as the type. An unknown
 * GSL_RNG_TYPE stops the program through GSL's error handler. */
MyrngT *MyrngT_new(int32_t base);
void MyrngT_free(MyrngT *mr);
OWN_RELEASE(MyrngT, MyrngT_free);
const gsl_rng_type *MyrngT_get_type(const MyrngT *mr);
int MyrngT_get_base(const MyrngT *mr);

/* The seed of generator index: index * base in 32-bit arithmetic, that is modulo 2^32. */
uint32_t MyrngT_get_seed(int index, const MyrngT *mr);
/* A new generator of the source's type seeded with MyrngT_get_seed(index, mr); owned by the
 * caller (gsl_rng_free). GSL_RNG_SEED has no effect on it. */
gsl_rng *MyrngT_make_generator(int index, const MyrngT *mr);

#endif
