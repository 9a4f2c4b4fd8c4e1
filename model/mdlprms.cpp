#include "model/mdlprms.h"

#include <cstdlib>

#include "numeric/parts.h"
#include "util/util.h"

/* Doubles before the parts in a packed set: nobj and sdim. */
static const size_t MDLPRMS_PACK_SHAPE = 2;

static void mdlprms_calloc_parts(MdlPrms *mp, size_t nobj, size_t sdim)
{
#define MDLPRMS_FIELD(type, name, rows, cols, getter) mygsl_part_calloc(&mp->name, rows, cols);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

/* Every part has the shape the field list gives it for the set's nobj and sdim. */
static void mdlprms_require_shapes(const MdlPrms *mp)
{
    const size_t nobj = static_cast<size_t>(MdlPrms_get_nobj(mp));
    const size_t sdim = static_cast<size_t>(MdlPrms_get_sdim(mp));
#define MDLPRMS_FIELD(type, name, rows, cols, getter) \
    REQUIRE(mygsl_part_nrow(mp->name) == (rows) && mygsl_part_ncol(mp->name) == (cols));
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

MdlPrms *MdlPrms_alloc(int nobj, int sdim)
{
    REQUIRE(nobj >= 1);
    REQUIRE(sdim >= 1);
    MdlPrms *mp = util_calloc_of<MdlPrms>();
    mdlprms_calloc_parts(mp, static_cast<size_t>(nobj), static_cast<size_t>(sdim));
    return mp;
}

void MdlPrms_free(MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
#define MDLPRMS_FIELD(type, name, rows, cols, getter) mygsl_part_free(mp->name);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
    free(mp);
}

#define MDLPRMS_FIELD(type, name, rows, cols, getter) \
    type *MdlPrms_get_##getter(const MdlPrms *mp)           \
    {                                                    \
        REQUIRE(mp != nullptr);                          \
        REQUIRE(mp->name != nullptr);                    \
        return mp->name;                                 \
    }
MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD

int MdlPrms_get_sdim(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    return Gmat_get_nrow(mp->sysm);
}

int MdlPrms_get_nobj(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    return Gmat_get_nrow(mp->obsm);
}

void MdlPrms_memcpy(MdlPrms *dst, const MdlPrms *src)
{
    REQUIRE(dst != nullptr && src != nullptr);
    REQUIRE(MdlPrms_get_nobj(dst) == MdlPrms_get_nobj(src));
    REQUIRE(MdlPrms_get_sdim(dst) == MdlPrms_get_sdim(src));
#define MDLPRMS_FIELD(type, name, rows, cols, getter) mygsl_part_memcpy(dst->name, src->name);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

size_t MdlPrms_pack_size(const MdlPrms *mp)
{
    REQUIRE(mp != nullptr);
    size_t n = MDLPRMS_PACK_SHAPE;
#define MDLPRMS_FIELD(type, name, rows, cols, getter) \
    n += mygsl_part_nrow(mp->name) * mygsl_part_ncol(mp->name);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
    return n;
}

void MdlPrms_pack(const MdlPrms *mp, double *buf)
{
    REQUIRE(mp != nullptr);
    REQUIRE(buf != nullptr);
    mdlprms_require_shapes(mp);
    buf[0] = MdlPrms_get_nobj(mp);
    buf[1] = MdlPrms_get_sdim(mp);
    double *b = buf + MDLPRMS_PACK_SHAPE;
#define MDLPRMS_FIELD(type, name, rows, cols, getter) b = mygsl_part_pack(mp->name, b);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

void MdlPrms_unpack(MdlPrms *mp, const double *buf)
{
    REQUIRE(mp != nullptr);
    REQUIRE(buf != nullptr);
    REQUIRE(buf[0] == MdlPrms_get_nobj(mp));
    REQUIRE(buf[1] == MdlPrms_get_sdim(mp));
    mdlprms_require_shapes(mp);
    const double *b = buf + MDLPRMS_PACK_SHAPE;
#define MDLPRMS_FIELD(type, name, rows, cols, getter) b = mygsl_part_unpack(mp->name, b);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

void MdlPrms_constrain(MdlPrms *mp, Gvec *eigen, Gmat *V)
{
    REQUIRE(mp != nullptr && eigen != nullptr && V != nullptr);
    const int n = MdlPrms_get_nobj(mp), s = MdlPrms_get_sdim(mp);
    REQUIRE(Gvec_get_dim(eigen) == MdlPrms_get_sdim(mp));
    REQUIRE(Gmat_get_nrow(V) == MdlPrms_get_sdim(mp) && Gmat_get_ncol(V) == MdlPrms_get_sdim(mp));
    REQUIRE(MdlPrms_get_nobj(mp) >= MdlPrms_get_sdim(mp));
    REQUIRE(Gdiag_get_dim(mp->obsn) == n);
    Gmat *H = mp->obsm, *F = mp->sysm;
    Gvec *mu0 = mp->inie;
    const size_t ss = static_cast<size_t>(s);

    /* r = sqrt(R); W = diag(r)^-1 H = U S V', U in H's place */
    Own<Gvec> r(gsl_vector_alloc(static_cast<size_t>(n)));
    gsl_vector_memcpy(r.get(), mp->obsn);
    mygsl_vector_sqrt(r.get());
    mygsl_inv_diagA_prod_B(r.get(), H);
    Own<Gvec> S(gsl_vector_alloc(ss)), work(gsl_vector_alloc(ss));
    gsl_linalg_SV_decomp(H, V, S.get(), work.get());

    /* H = diag(r) U diag(S), which is the old H times V */
    mygsl_diagA_prod_B(r.get(), H);
    mygsl_A_prod_diagB(H, S.get());

    /* F = V' F V */
    Own<Gmat> W(gsl_matrix_alloc(ss, ss));
    gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, V, F, 0.0, W.get());
    gsl_blas_dgemm(CblasNoTrans, CblasNoTrans, 1.0, W.get(), V, 0.0, F);

    /* mu0 = V' mu0 */
    Own<Gvec> m(gsl_vector_alloc(ss));
    gsl_blas_dgemv(CblasTrans, 1.0, V, mu0, 0.0, m.get());
    gsl_vector_memcpy(mu0, m.get());

    gsl_vector_memcpy(eigen, S.get());
    mygsl_vector_quad(eigen);
}

Gmat *MdlPrms_module_mat(const MdlPrms *mp, const Gvec *eigen)
{
    REQUIRE(mp != nullptr && eigen != nullptr);
    REQUIRE(Gvec_get_dim(eigen) == MdlPrms_get_sdim(mp));
    const Gmat *H = mp->obsm;
    Gmat *Psi = gsl_matrix_alloc(static_cast<size_t>(Gmat_get_ncol(H)), static_cast<size_t>(Gmat_get_nrow(H)));
    gsl_matrix_transpose_memcpy(Psi, H);
    Own<Gvec> r(gsl_vector_alloc(static_cast<size_t>(MdlPrms_get_nobj(mp))));
    gsl_vector_memcpy(r.get(), mp->obsn);
    mygsl_vector_sqrt(r.get());
    mygsl_inv_diagA_prod_B(eigen, Psi);
    mygsl_A_prod_inv_diagB(Psi, r.get());
    return Psi;
}
