#include "gnet/gnet_inputs.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "util/mystring.h"
#include "util/util.h"

int Gnet_read_L(const Table *set, const char *set_fn, int nobj, const char *data_fn)
{
    REQUIRE(set != nullptr);
    REQUIRE(set_fn != nullptr);
    REQUIRE(data_fn != nullptr);
    REQUIRE(nobj >= 1);
    if (set->nr < 1 || set->nc < 1) {
        util_user_failure("Settings file \"%s\" is empty; it must hold the number of objects to list "
                          "per module and direction.",
                          set_fn);
    }
    const Str *c = Table_get(set, 0, 0);
    if (Str_is_integer(c) != TRUE) {
        util_user_failure_at(UtilPlace{"Settings file", set_fn, 1, 0},
                             "the number of objects to list per module and direction must be an integer "
                             "(found \"%s\").",
                             Str_brief_text(c).c_str());
    }
    /* the integer text, or for one too large for an int that text itself, out of range */
    const bool fits = std::fabs(Str_to_double(c)) < 2147483648.0;
    const int L = fits ? Table_get_int(set, 0, 0) : 0;
    if (!fits || L < 1 || L > nobj) {
        util_user_failure_at(UtilPlace{"Settings file", set_fn, 0, 0},
                             "the number of objects to list per module and direction is %s; it must lie "
                             "between 1 and the number of objects of \"%s\", %d.",
                             fits ? std::to_string(L).c_str() : Str_brief_text(c).c_str(), data_fn, nobj);
    }
    return L;
}

GnetInputs *GnetInputs_read(const char *data_fn, const char *set_fn, const char *psi_fn, const char *F_fn,
                            const char *eigen_fn)
{
    REQUIRE(data_fn != nullptr);
    REQUIRE(set_fn != nullptr);
    REQUIRE(psi_fn != nullptr);
    REQUIRE(F_fn != nullptr);
    REQUIRE(eigen_fn != nullptr);
    Own<TSdatA> Ys(TSdatA_read(data_fn));
    const int nobj = TSdatA_get_nobj(Ys.get());
    int L;
    {
        Own<Table> set(Table_read(set_fn));
        L = Gnet_read_L(set.get(), set_fn, nobj, data_fn);
    }

    Own<Gmat> Psi(mygsl_matrix_read_checked(psi_fn));
    const int s = Gmat_get_nrow(Psi.get());
    if (Gmat_get_ncol(Psi.get()) != nobj) {
        util_user_failure("Projection matrix \"%s\" has %d columns, but \"%s\" has %d objects; the "
                          "two must be equal.",
                          psi_fn, Gmat_get_ncol(Psi.get()), data_fn, nobj);
    }
    Own<Gmat> F(mygsl_matrix_read_checked(F_fn));
    if (Gmat_get_nrow(F.get()) != s || Gmat_get_ncol(F.get()) != s) {
        util_user_failure("System matrix \"%s\" is %d x %d, but \"%s\" has %d modules; it must be "
                          "%d x %d.",
                          F_fn, Gmat_get_nrow(F.get()), Gmat_get_ncol(F.get()), psi_fn, s, s, s);
    }
    Own<Gvec> eigen(mygsl_vector_read_checked(eigen_fn));
    if (Gvec_get_dim(eigen.get()) != s) {
        util_user_failure("Eigenvalue file \"%s\" has %d values, but \"%s\" has %d modules; the two "
                          "must be equal.",
                          eigen_fn, Gvec_get_dim(eigen.get()), psi_fn, s);
    }

    GnetInputs *in = util_calloc_of<GnetInputs>();
    in->Ys = Ys.release();
    in->L = L;
    in->Psi = Psi.release();
    in->F = F.release();
    in->eigen = eigen.release();
    return in;
}

void GnetInputs_free(GnetInputs *in)
{
    REQUIRE(in != nullptr);
    TSdatA_free(in->Ys);
    gsl_matrix_free(in->Psi);
    gsl_matrix_free(in->F);
    gsl_vector_free(in->eigen);
    free(in);
}
