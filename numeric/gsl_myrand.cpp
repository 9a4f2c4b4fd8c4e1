#include "numeric/gsl_myrand.h"

#include <cstdlib>

#include "util/util.h"

MyrngT *MyrngT_new(int32_t base)
{
    MyrngT *mr = util_calloc_of<MyrngT>();
    gsl_rng_env_setup();
    mr->T = gsl_rng_default;
    mr->base = base;
    return mr;
}

void MyrngT_free(MyrngT *mr)
{
    REQUIRE(mr != nullptr);
    free(mr);
}

const gsl_rng_type *MyrngT_get_type(const MyrngT *mr)
{
    REQUIRE(mr != nullptr);
    REQUIRE(mr->T != nullptr);
    return mr->T;
}

int MyrngT_get_base(const MyrngT *mr)
{
    REQUIRE(mr != nullptr);
    return mr->base;
}

uint32_t MyrngT_get_seed(int index, const MyrngT *mr)
{
    REQUIRE(mr != nullptr);
    /* Unsigned arithmetic wraps where the signed product would overflow. */
    return static_cast<uint32_t>(index) * static_cast<uint32_t>(mr->base);
}

gsl_rng *MyrngT_make_generator(int index, const MyrngT *mr)
{
    REQUIRE(mr != nullptr);
    REQUIRE(mr->T != nullptr);
    gsl_rng *r = gsl_rng_alloc(mr->T);
    if (r == nullptr) util_alloc_failed();
    gsl_rng_set(r, MyrngT_get_seed(index, mr));
    return r;
}
