#include "model/mdlprms.h"

#include <cstdlib>

#include "util/util.h"

MdlPrms *MdlPrms_alloc(int nobj, int sdim)
{
    REQUIRE(nobj >= 1);
    REQUIRE(sdim >= 1);
    size_t n = static_cast<size_t>(nobj), s = static_cast<size_t>(sdim);
    MdlPrms *mp = static_cast<MdlPrms *>(calloc(1, sizeof(MdlPrms)));
    REQUIRE(mp != nullptr);
    mp->inie = gsl_vector_calloc(s);
    mp->iniv = gsl_matrix_calloc(s, s);
    mp->obsm = gsl_matrix_calloc(n, s);
    mp->sysm = gsl_matrix_calloc(s, s);
    mp->obsn = gsl_vector_calloc(n);
    mp->sysn = gsl_vector_calloc(s);
    return mp;
}

void MdlPrms_free(MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    gsl_vector_free(mp->inie);
    gsl_matrix_free(mp->iniv);
    gsl_matrix_free(mp->obsm);
    gsl_matrix_free(mp->sysm);
    gsl_vector_free(mp->obsn);
    gsl_vector_free(mp->sysn);
    free(mp);
}

Gvec *MdlPrms_get_inie(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->inie != nullptr);
    return mp->inie;
}

Gmat *MdlPrms_get_iniv(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->iniv != nullptr);
    return mp->iniv;
}

Gmat *MdlPrms_get_obs_mat(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->obsm != nullptr);
    return mp->obsm;
}

Gmat *MdlPrms_get_sys_mat(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->sysm != nullptr);
    return mp->sysm;
}

Gdiag *MdlPrms_get_obs_noise(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->obsn != nullptr);
    return mp->obsn;
}

Gdiag *MdlPrms_get_sys_noise(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    REQUIRE(mp->sysn != nullptr);
    return mp->sysn;
}

int MdlPrms_get_sdim(const MdlPrms *mp) { return Gmat_get_nrow(MdlPrms_get_sys_mat(mp)); }

int MdlPrms_get_nobj(const MdlPrms *mp) { return Gmat_get_nrow(MdlPrms_get_obs_mat(mp)); }

void MdlPrms_memcpy(MdlPrms *dst, const MdlPrms *src)
{
    REQUIRE(dst != nullptr && src != nullptr);
    REQUIRE(MdlPrms_get_nobj(dst) == MdlPrms_get_nobj(src));
    REQUIRE(MdlPrms_get_sdim(dst) == MdlPrms_get_sdim(src));
    gsl_vector_memcpy(dst->inie, src->inie);
    gsl_matrix_memcpy(dst->iniv, src->iniv);
    gsl_matrix_memcpy(dst->obsm, src->obsm);
    gsl_matrix_memcpy(dst->sysm, src->sysm);
    gsl_vector_memcpy(dst->obsn, src->obsn);
    gsl_vector_memcpy(dst->sysn, src->sysn);
}
