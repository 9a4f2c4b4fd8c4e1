/*
 * Prepares the inputs of a fit and turns its outcome into result files. EmDriver_new reads and
 * checks the data and settings, then builds the two runs that the loop works on; the loop fills
 * starts, and the caller sets kept_start before any result is written. Writing collects all files
 * first and then publishes them together with the removal of the checkpoint, so a fit can be
 * resumed until its results are in place.
 */
#include "apps/em_driver.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sys/time.h>

#include "em/estimates.h"
#include "engine/threads.h"
#include "em/run_report.h"
#include "settings/em_settings.h"
#include "util/outfile.h"
#include "util/util.h"

/* Every result file the program writes. */
static const char *const EM_RESULT_FILES[] = {
    "bic.dat", REPLI_STARTS_FILE, REPLI_TRACE_FILE, "eigen.dat", "observation_matrix.dat", "system_matrix.dat",
    "variance_obserbation.dat", "projection_matrix.dat", "initial_state.dat", "state_prediction.dat",
    "state_filtering.dat", "state_smoothing.dat", "data_prediction.dat", "data_filtering.dat", "data_smoothing.dat"};

/* The checkpoint and its temporary name, removed once the results it led to are in place. */
static const char *const EM_CHECKPOINT_FILES[] = {EM_CHECKPOINT_FILE, EM_CHECKPOINT_FILE ".tmp"};

/* The result files into place and the checkpoint gone, before a signal is taken. */
static void EmDriver_publish(void) { OutFile_publish_removing(EM_CHECKPOINT_FILES, 2); }

void EmDriver_remove_stale_temporaries(void)
{
    for (const char *name : EM_RESULT_FILES) OutFile_remove_stale(name);
}

int EmDriver_set_threads(int dflt)
{
    REQUIRE(dflt >= 1);
    const char *text = getenv("KORVEL_THREADS");
    int n = dflt;
    if (text != nullptr && *text != '\0') {
        char *end = nullptr;
        errno = 0;
        long v = strtol(text, &end, 10);
        // The first character must be a digit because strtol alone would accept " 4" or "+4". A
        // trailing letter as in "8x" stops end early, and errno, cleared beforehand since strtol
        // never resets it, reveals a number too large for long.
        if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || v < 1 || v > EM_THREADS_MAX)
            util_user_failure("KORVEL_THREADS=\"%s\" is not a number of threads: give a whole number from 1 "
                              "to %d, or leave it unset to use %d.",
                              text, EM_THREADS_MAX, dflt);
        n = static_cast<int>(v);
    }
    Engine_set_threads(n);
    return n;
}

long EmDriver_wall_seconds(void)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    // The microseconds are dropped, so 12.9 seconds reads as 12.
    return static_cast<long>(tv.tv_sec);
}

EmDriver *EmDriver_new(void)
{
    mygsl_error_handler_install();
    EmDriver *d = util_calloc_of<EmDriver>();
    d->Ys = TSdatA_read(EM_DATA_FILE);
    d->set = Table_read(EM_SETTINGS_FILE);
    // The settings are checked against the number of objects in the data, so the data must be read
    // first.
    EMset_check(d->set, TSdatA_get_nobj(d->Ys));
    IPgen_check_data_var(d->Ys, EM_DATA_FILE);
    RunReport_warn_centring(stderr, d->Ys, EM_DATA_FILE);

    d->mr = MyrngT_new_win(d->set);
    d->nstart = Table_get_int(d->set, SET_ROW_NSTART, SET_COL);
    d->starts = RepliStarts_new(d->nstart);
    d->ipg = IPgen_new_win(d->set, MyrngT_make_generator(EM_GENERATOR_INDEX, d->mr));

    const TSdat *Y0 = TSdatA_get(d->Ys, 0);
    // Both models come from the one generator, so the order of these draws is part of the result:
    // mp1 must go to start 1 and mp2 to start 2. Any extra draw before or between them would
    // change every later starting model.
    MdlPrms *mp1 = IPgen_gen(d->ipg, Y0);
    MdlPrms *mp2 = IPgen_gen(d->ipg, Y0);
    d->kept = Repli_new_win(d->Ys, mp1, d->set);
    d->sdim = MdlPrms_get_sdim(Repli_get_mp(d->kept));
    d->trial = Repli_new_win(d->Ys, mp2, d->set);
    return d;
}

void EmDriver_free(EmDriver *d)
{
    REQUIRE(d != nullptr);
    RepliStarts_free(d->starts);
    // The runs are released before the settings and data they were built from.
    Repli_free(d->trial);
    Repli_free(d->kept);
    IPgen_free(d->ipg);
    MyrngT_free(d->mr);
    Table_free(d->set);
    TSdatA_free(d->Ys);
    free(d);
}

void EmDriver_write_results(EmDriver *d)
{
    if (EmDriver_write_results_status(d) != TRUE)
        util_user_failure("Every start failed numerically: the log-likelihood is not a finite number "
                          "(see bic.dat); no model or estimate file was written.");
}

int EmDriver_write_results_status(EmDriver *d)
{
    REQUIRE(d != nullptr);
    // From here on finished files are held back, so a failure part-way leaves the earlier results
    // standing.
    OutFile_defer_publish();
    Repli_write_bic(d->kept, d->nstart, EM_GENERATOR_INDEX);
    RepliStarts_write(d->starts, d->kept_start);
    RepliStarts_write_trace(d->starts);
    // A kept run without a finite log-likelihood has no usable model. The three files already
    // written are still published and the checkpoint is removed, so the next run begins afresh
    // instead of resuming a failed fit.
    if (!std::isfinite(Repli_get_cllh(d->kept))) {
        EmDriver_publish();
        return FALSE;
    }

    MdlPrms *mp = Repli_get_mp(d->kept);
    size_t s = static_cast<size_t>(d->sdim);
    Own<Gvec> eigen(gsl_vector_calloc(s));
    Own<Gmat> V(gsl_matrix_calloc(s, s));
    // Normalises the kept run's own model in place and fills eigen. It must come before the
    // projection matrix, the model files and the estimates, or they would describe differently
    // scaled models.
    MdlPrms_constrain(mp, eigen.get(), V.get());
    Own<Gmat> Psi(MdlPrms_module_mat(mp, eigen.get()));

    mygsl_vector_write("eigen.dat", eigen.get());
    mygsl_matrix_write("observation_matrix.dat", MdlPrms_get_obs_mat(mp));
    mygsl_matrix_write("system_matrix.dat", MdlPrms_get_sys_mat(mp));
    mygsl_vector_write("variance_obserbation.dat", MdlPrms_get_obs_noise(mp));
    mygsl_matrix_write("projection_matrix.dat", Psi.get());
    mygsl_vector_write("initial_state.dat", MdlPrms_get_inie(mp));
    Repli_write_estXY(d->kept);
    EmDriver_publish();
    return TRUE;
}

void EmDriver_warn(const EmDriver *d)
{
    REQUIRE(d != nullptr);
    RunReport_warn_fit(stderr, d->kept, d->kept_start, d->starts);
    fflush(stderr);
}
