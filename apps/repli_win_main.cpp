/* KORVEL-EM: estimates the state-space model from data.txt with the settings of KORVEL-EM.set by
 * EM from several random starts, keeps the best run, and writes bic.dat, the normalised model
 * files and the state and data estimate files of every replicate. */
#include <cmath>
#include <cstdio>
#include <memory>
#include <sys/time.h>

#include "em/ipgen.h"
#include "em/repli.h"
#include "numeric/gsl_myext.h"
#include "numeric/gsl_myrand.h"
#include "tsdat/tsdat.h"
#include "util/em_settings.h"
#include "util/table.h"
#include "util/util.h"

namespace {

// One deleter serves every owned type: the overload is picked from the pointer type at compile
// time. A new type used with Own needs its own overload here.
struct Free {
    void operator()(TSdatA *p) const { TSdatA_free(p); }
    void operator()(Table *p) const { Table_free(p); }
    void operator()(MyrngT *p) const { MyrngT_free(p); }
    void operator()(IPgen *p) const { IPgen_free(p); }
    void operator()(Repli *p) const { Repli_free(p); }
    void operator()(Gvec *p) const { gsl_vector_free(p); }
    void operator()(Gmat *p) const { gsl_matrix_free(p); }
};
template <typename T> using Own = std::unique_ptr<T, Free>;

const int GENERATOR_INDEX = 1; /* seeds the one generator of the run; third field of bic.dat */

// The microseconds are dropped, so a difference of two calls can be off by almost a second: from
// 10.9 to 12.1 it gives 2.
long wall_seconds(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<long>(tv.tv_sec);
}

}  // namespace

int main(void)
{
    long start = wall_seconds();
    mygsl_error_handler_install();

    Own<TSdatA> Ys(TSdatA_read("data.txt"));
    Own<Table> set(Table_read(EM_SETTINGS_FILE));
    // The check needs the object count, so the data are read first, and it comes before any
    // setting is used below.
    EMset_check(set.get(), TSdatA_get_nobj(Ys.get()));
    IPgen_check_data_var(Ys.get());

    Own<MyrngT> mr(MyrngT_new_win(set.get()));
    int sdim = Table_get_int(set.get(), SET_ROW_SDIM, SET_COL);
    int nstart = Table_get_int(set.get(), SET_ROW_NSTART, SET_COL);
    Own<IPgen> ipg(IPgen_new_win(set.get(), MyrngT_make_generator(GENERATOR_INDEX, mr.get())));

    // Both runs take their first parameters from the same generator and from replicate 0, and each
    // gets a set of its own.
    const TSdat *Y0 = TSdatA_get(Ys.get(), 0);
    MdlPrms *mp1 = IPgen_gen(ipg.get(), Y0);
    MdlPrms *mp2 = IPgen_gen(ipg.get(), Y0);
    Own<Repli> kept(Repli_new_win(Ys.get(), mp1, set.get()));
    Own<Repli> trial(Repli_new_win(Ys.get(), mp2, set.get()));

    Repli_iterate(kept.get(), trial.get(), nstart, ipg.get());
    // Written before the test for a finite value, so that bic.dat is there to be read even when
    // every start failed.
    Repli_write_bic(kept.get(), nstart, GENERATOR_INDEX);
    if (!std::isfinite(Repli_get_cllh(kept.get())))
        util_input_error("Every start failed numerically: the log-likelihood is not a finite number "
                         "(see bic.dat); no model or estimate file was written.");

    // A plain pointer, not an Own: mp is obtained from kept and is not freed here, so kept must
    // outlive it.
    MdlPrms *mp = Repli_get_mp(kept.get());
    Own<Gvec> eigen(gsl_vector_calloc(static_cast<size_t>(sdim)));
    Own<Gmat> V(gsl_matrix_calloc(static_cast<size_t>(sdim), static_cast<size_t>(sdim)));
    // Changes mp in place and fills eigen. The projection matrix and the files below are made from
    // both, so this has to come first.
    MdlPrms_constrain(mp, eigen.get(), V.get());
    Own<Gmat> Psi(MdlPrms_module_mat(mp, eigen.get()));

    mygsl_vector_write("eigen.dat", eigen.get());
    mygsl_matrix_write("observation_matrix.dat", MdlPrms_get_obs_mat(mp));
    mygsl_matrix_write("system_matrix.dat", MdlPrms_get_sys_mat(mp));
    mygsl_vector_write("variance_obserbation.dat", MdlPrms_get_obs_noise(mp));
    mygsl_matrix_write("projection_matrix.dat", Psi.get());
    mygsl_vector_write("initial_state.dat", MdlPrms_get_inie(mp));
    Repli_write_estXY(kept.get());

    printf("calculation time = %ld(sec)\n", wall_seconds() - start);
    return 0;
}
