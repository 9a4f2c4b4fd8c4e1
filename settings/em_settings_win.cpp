/* The settings forms of the random source, the initial parameter generator and the EM run. */
#include <climits>

#include "settings/em_settings.h"
#include "util/util.h"

MyrngT *MyrngT_new_win(const Table *t)
{
    REQUIRE(t != nullptr);
    return MyrngT_new(Table_get_int(t, SET_ROW_BASE, SET_COL));
}

/* The sdim row truncated toward zero; a value outside the int range (or not a number) becomes
 * one that the first draw rejects or that cannot be allocated, never an undefined conversion. */
static int sdim_from_double(double d)
{
    if (!(d >= 1.0)) return 0;
    if (d >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(d);
}

IPgen *IPgen_new_win(const Table *t, gsl_rng *rng)
{
    REQUIRE(t != nullptr);
    REQUIRE(rng != nullptr);
    IPgenOpts o;
    o.sdim = sdim_from_double(Table_get_double(t, SET_ROW_SDIM, SET_COL));
    o.meanH = Table_get_double(t, SET_ROW_MEANH, SET_COL);
    o.sdH = Table_get_double(t, SET_ROW_SDH, SET_COL);
    o.lowF = Table_get_double(t, SET_ROW_LOWF, SET_COL);
    o.uppF = Table_get_double(t, SET_ROW_UPPF, SET_COL);
    o.mu0 = Table_get_double(t, SET_ROW_MU0, SET_COL);
    o.sd0 = Table_get_double(t, SET_ROW_SD0, SET_COL);
    return IPgen_new(&o, rng);
}

Repli *Repli_new_win(const TSdatA *Ys, MdlPrms *mp, const Table *t)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(mp != nullptr);
    REQUIRE(t != nullptr);
    RepliOpts o;
    o.nloop = Table_get_int(t, SET_ROW_NLOOP, SET_COL);
    o.cond = Table_get_double(t, SET_ROW_COND, SET_COL);
    o.equal_obsn = Table_get_bool(t, SET_ROW_EQUAL_OBSN, SET_COL) == 1 ? TRUE : FALSE;
    o.update_inie = Table_get_bool(t, SET_ROW_UPDATE_INIE, SET_COL) == 1 ? TRUE : FALSE;
    o.verbose = Table_get_bool(t, SET_ROW_VERBOSE, SET_COL) == 1 ? TRUE : FALSE;
    o.ridge = Table_get_double(t, SET_ROW_RIDGE, SET_COL);
    o.accel = EMset_get_accel(t) == 1 ? TRUE : FALSE;
    return Repli_new(Ys, mp, &o);
}
