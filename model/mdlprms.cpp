#include "model/mdlprms.h"

#include <cstdlib>
#include <memory>

#include "util/util.h"

MdlPrms *MdlPrms_alloc(int nobj, int sdim)
{
    REQUIRE(nobj >= 1);
    REQUIRE(sdim >= 1);
    size_t n = static_cast<size_t>(nobj), s = static_cast<size_t>(sdim);
    MdlPrms *mp = util_calloc_of<MdlPrms>();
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

/* Temporaries of the normalisation, released on every path. */
namespace {
struct MdlPrmsVecFree {
    void operator()(Gvec *v) const { gsl_vector_free(v); }
};
struct MdlPrmsMatFree {
    void operator()(Gmat *m) const { gsl_matrix_free(m); }
};
typedef std::unique_ptr<Gvec, MdlPrmsVecFree> MdlPrmsVec;
typedef std::unique_ptr<Gmat, MdlPrmsMatFree> MdlPrmsMat;
}  // namespace

void MdlPrms_constrain(MdlPrms *mp, Gvec *eigen, Gmat *V)
{
    REQUIRE(mp != nullptr && eigen != nullptr && V != nullptr);
    const int n = MdlPrms_get_nobj(mp), s = MdlPrms_get_sdim(mp);
    REQUIRE(Gvec_get_dim(eigen) == MdlPrms_get_sdim(mp));
    REQUIRE(Gmat_get_nrow(V) == MdlPrms_get_sdim(mp) && Gmat_get_ncol(V) == MdlPrms_get_sdim(mp));
    REQUIRE(MdlPrms_get_nobj(mp) >= MdlPrms_get_sdim(mp));
    REQUIRE(Gdiag_get_dim(MdlPrms_get_obs_noise(mp)) == n);
    Gmat *H = MdlPrms_get_obs_mat(mp), *F = MdlPrms_get_sys_mat(mp);
    Gvec *mu0 = MdlPrms_get_inie(mp);
    const size_t ss = static_cast<size_t>(s);

    /* r = sqrt(R); W = diag(r)^-1 H = U S V', U in H's place */
    MdlPrmsVec r(gsl_vector_alloc(static_cast<size_t>(n)));
    gsl_vector_memcpy(r.get(), MdlPrms_get_obs_noise(mp));
    mygsl_vector_sqrt(r.get());
    mygsl_inv_diagA_prod_B(r.get(), H);
    MdlPrmsVec S(gsl_vector_alloc(ss)), work(gsl_vector_alloc(ss));
    gsl_linalg_SV_decomp(H, V, S.get(), work.get());

    /* H = diag(r) U diag(S), which is the old H times V */
    mygsl_diagA_prod_B(r.get(), H);
    mygsl_A_prod_diagB(H, S.get());

    /* F = V' F V */
    MdlPrmsMat W(gsl_matrix_alloc(ss, ss));
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, V, F, 0.0, W.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, W.get(), V, 0.0, F);

    /* mu0 = V' mu0 */
    MdlPrmsVec m(gsl_vector_alloc(ss));
    gsl_blas_dgemv(CblasTrans, 1.0, V, mu0, 0.0, m.get());
    gsl_vector_memcpy(mu0, m.get());

    gsl_vector_memcpy(eigen, S.get());
    mygsl_vector_quad(eigen);
}

Gmat *MdlPrms_module_mat(const MdlPrms *mp, const Gvec *eigen)
{
    REQUIRE(mp != nullptr && eigen != nullptr);
    REQUIRE(Gvec_get_dim(eigen) == MdlPrms_get_sdim(mp));
    const Gmat *H = MdlPrms_get_obs_mat(mp);
    Gmat *Psi = gsl_matrix_alloc(static_cast<size_t>(Gmat_get_ncol(H)), static_cast<size_t>(Gmat_get_nrow(H)));
    gsl_matrix_transpose_memcpy(Psi, H);
    MdlPrmsVec r(gsl_vector_alloc(static_cast<size_t>(MdlPrms_get_nobj(mp))));
    gsl_vector_memcpy(r.get(), MdlPrms_get_obs_noise(mp));
    mygsl_vector_sqrt(r.get());
    mygsl_inv_diagA_prod_B(eigen, Psi);
    mygsl_A_prod_inv_diagB(Psi, r.get());
    return Psi;
}
