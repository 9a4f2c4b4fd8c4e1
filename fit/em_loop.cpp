#include "fit/em_loop.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "em/checkpoint.h"
#include "fit/fit_progress.h"
#include "settings/em_settings.h"
#include "util/outfile.h"
#include "util/sha256.h"
#include "util/util.h"

double EmLoop_interval(const char *text)
{
    if (text == nullptr) return EM_CHECKPOINT_SECONDS;
    char *end = nullptr;
    double s = strtod(text, &end);
    if (end != text && *end == '\0' && std::isfinite(s) && s > 0) return s;
    fprintf(stderr, "KORVEL_CHECKPOINT_SECONDS=\"%s\" is not a positive number of seconds; checkpoints every %g seconds.\n",
            text, EM_CHECKPOINT_SECONDS);
    return EM_CHECKPOINT_SECONDS;
}

void EmLoop_catch_signals(void) { OutFile_catch_signals(TRUE); }

/* The digest of the input file path, which the run has just read. */
static std::string EmLoop_digest(const char *path)
{
    std::string hex;
    if (Sha256_file_hex(path, &hex) != TRUE) util_user_failure("Cannot read \"%s\" again for its digest.", path);
    return hex;
}

/* Takes up the state of the checkpoint file when it fits, or says why not. */
static void EmLoop_resume(EmLoop *c)
{
    if (access(FILES_CHECKPOINT, F_OK) != 0) return;
    EmFit *d = c->d;
    gsl_rng *rng = IPgen_get_rgen(d->ipg);
    Checkpoint ck;
    std::string why;
    if (Checkpoint_read(FILES_CHECKPOINT, &ck, &why) != TRUE ||
        Checkpoint_fits(&ck, d->kept, d->trial, d->starts, rng, c->data_sha, c->set_sha, &why) != TRUE) {
        fprintf(stderr, "Not resuming from " FILES_CHECKPOINT ": %s; starting afresh.\n", why.c_str());
        return;
    }
    Checkpoint_restore(&ck, d->kept, d->trial, d->starts, rng);
    c->first = ck.start;
    c->best = ck.kept_start;
    const int n = RepliStarts_get_n(d->starts);
    if (ck.start > n) {
        fprintf(stderr, "Resuming from " FILES_CHECKPOINT ": all %d starts done.\n", n);
    } else {
        const Repli *run = ck.start == 1 ? d->kept : d->trial;
        fprintf(stderr, "Resuming from " FILES_CHECKPOINT ": start %d of %d, E-step %d.\n", ck.start, n,
                Repli_get_cloop(run));
    }
    EmFit_remove_stale_temporaries();
}

EmLoop *EmLoop_new(EmFit *d, Progress *p)
{
    REQUIRE(d != nullptr);
    REQUIRE(p != nullptr);
    EmLoop *c = new EmLoop();
    c->d = d;
    c->p = p;
    c->data_sha = EmLoop_digest(FILES_DATA);
    c->set_sha = EmLoop_digest(FILES_EM_SETTINGS);
    c->interval = EmLoop_interval(getenv("KORVEL_CHECKPOINT_SECONDS"));
    c->first = 1;
    c->best = 0;
    EmLoop_resume(c);
    c->tlast = Progress_clock();
    return c;
}

void EmLoop_free(EmLoop *c)
{
    REQUIRE(c != nullptr);
    delete c;
}

/* Writes the loop's state with run the running start's run (null when every start is done) into
 * the checkpoint; TRUE when it was written. */
static int EmLoop_write(EmLoop *c, const Repli *run)
{
    EmFit *d = c->d;
    const int n = RepliStarts_get_n(d->starts);
    const int start = run == nullptr ? n + 1 : c->start;
    Checkpoint ck;
    Checkpoint_capture(&ck, start == 1 ? nullptr : d->kept, start == 1 ? 0 : c->best, run, start, d->starts,
                       IPgen_get_rgen(d->ipg), c->data_sha, c->set_sha);
    c->saved = Checkpoint_write(FILES_CHECKPOINT, &ck);
    c->tlast = Progress_clock();
    return c->saved;
}

/* EmLoop_write, telling the user once when the checkpoint cannot be written. */
static void EmLoop_save(EmLoop *c, const Repli *run)
{
    if (EmLoop_write(c, run) != TRUE && c->warned != TRUE) {
        Progress_clear(c->p);
        fputs("Warning: " FILES_CHECKPOINT " cannot be written; an interrupted run cannot go on from this point.\n", stderr);
        c->warned = TRUE;
    }
}

/* Ends the program after signal sig with the loop's state written. */
[[noreturn]] static void EmLoop_stop(EmLoop *c, const Repli *run, int sig)
{
    EmLoop_save(c, run);
    Progress_clear(c->p);
    if (c->saved == TRUE && !c->resume.empty()) {
        fprintf(stderr, "Interrupted: the fit so far is in " FILES_CHECKPOINT "; %s.\n", c->resume.c_str());
    } else if (c->saved == TRUE) {
        fputs("Interrupted: the fit so far is in " FILES_CHECKPOINT "; run KORVEL-EM again in this directory to go on.\n",
              stderr);
    } else {
        fputs("Interrupted: the fit so far could not be saved to " FILES_CHECKPOINT ".\n", stderr);
    }
    fflush(nullptr);
    exit(128 + sig);
}

/* The start number of the kept run among the recorded starts 1..start-1 (Repli_pick_start). */
static int EmLoop_kept_before(const RepliStarts *rec, int start)
{
    std::vector<int> starts;
    std::vector<double> llhs;
    for (int k = 1; k < start; k++) {
        starts.push_back(k);
        llhs.push_back(RepliStarts_get(rec, k)->cllh);
    }
    return starts[static_cast<size_t>(Repli_pick_start(starts.data(), llhs.data(), start - 1))];
}

static void EmLoop_start_hook(Repli *run, int start, void *ctx)
{
    EmLoop *c = static_cast<EmLoop *>(ctx);
    FitProgress_start_hook(run, start, c->p);
    c->start = start;
    c->best = start == 1 ? 0 : EmLoop_kept_before(c->d->starts, start);
    if (int sig = OutFile_held_signal()) EmLoop_stop(c, run, sig);
    /* after every finished start, not again at a start taken up from the checkpoint */
    if (start >= 2 && Repli_get_cloop(run) == 0) EmLoop_save(c, run);
}

static void EmLoop_pause_hook(const Repli *run, void *ctx)
{
    EmLoop *c = static_cast<EmLoop *>(ctx);
    if (int sig = OutFile_held_signal()) EmLoop_stop(c, run, sig);
    if (Progress_clock() - c->tlast >= c->interval) EmLoop_save(c, run);
}

int EmLoop_run(EmLoop *c)
{
    REQUIRE(c != nullptr);
    EmFit *d = c->d;
    for (Repli *r : {d->kept, d->trial}) {
        Repli_set_step_hook(r, FitProgress_step_hook, c->p);
        Repli_set_pause_hook(r, EmLoop_pause_hook, c);
    }
    int kept = Repli_iterate_from(d->kept, d->trial, d->nstart, d->ipg, c->first, c->best, EmLoop_start_hook,
                                  c, d->starts);
    for (Repli *r : {d->kept, d->trial}) {
        Repli_set_step_hook(r, nullptr, nullptr);
        Repli_set_pause_hook(r, nullptr, nullptr);
    }
    c->best = kept;
    /* the finished fit stays in the checkpoint until its results are in place, so that a run that
     * fails or is killed while it writes them goes on from here; a checkpoint that cannot be
     * written now is not reported, the results being next */
    if (OutFile_held_signal() == 0 && c->first <= RepliStarts_get_n(d->starts)) EmLoop_write(c, nullptr);
    if (int sig = OutFile_stop_holding()) EmLoop_stop(c, nullptr, sig);
    return kept;
}
