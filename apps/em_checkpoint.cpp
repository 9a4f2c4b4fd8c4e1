/*
 * Keeps a multiple-start fit recoverable by writing the loop's whole state to one checkpoint file
 * while it runs and taking it up again in a later run. EmCheckpoint_new decides where the loop
 * begins, and EmCheckpoint_run_loop then hangs hooks on both runs. Those hooks save after a
 * finished start or when the interval has passed, and they end the program when a held signal is
 * found. A signal is therefore acted on only at a hook or once the loop has returned, where the
 * state is consistent enough to save. The driver and the progress display are borrowed throughout.
 */
#include "apps/em_checkpoint.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

#include "em/checkpoint.h"
#include "settings/em_settings.h"
#include "util/outfile.h"
#include "util/sha256.h"
#include "util/util.h"

double EmCheckpoint_interval(const char *text)
{
    // An unset variable is the ordinary case and gives the default without a message.
    if (text == nullptr) return EM_CHECKPOINT_SECONDS;
    char *end = nullptr;
    double s = strtod(text, &end);
    // The whole text must be one number: "90" gives 90, while "30s" leaves end at the s and an
    // empty text leaves end at its start. The finite test turns away "inf", "nan" and overflow,
    // and zero would make every pause save.
    if (end != text && *end == '\0' && std::isfinite(s) && s > 0) return s;
    fprintf(stderr, "KORVEL_CHECKPOINT_SECONDS=\"%s\" is not a positive number of seconds; checkpoints every %g seconds.\n",
            text, EM_CHECKPOINT_SECONDS);
    return EM_CHECKPOINT_SECONDS;
}

void EmCheckpoint_catch_signals(void) { OutFile_catch_signals(TRUE); }

/* The digest of the input file path, which the run has just read. */
static std::string EmCheckpoint_digest(const char *path)
{
    std::string hex;
    if (Sha256_file_hex(path, &hex) != TRUE) util_user_failure("Cannot read \"%s\" again for its digest.", path);
    return hex;
}

/* Takes up the state of the checkpoint file when it fits, or says why not. */
static void EmCheckpoint_resume(EmCheckpoint *c)
{
    // No checkpoint means a fresh run, so nothing is printed.
    if (access(EM_CHECKPOINT_FILE, F_OK) != 0) return;
    EmDriver *d = c->d;
    gsl_rng *rng = IPgen_get_rgen(d->ipg);
    Checkpoint ck;
    std::string why;
    // Checkpoint_fits runs only on a checkpoint that was read whole, and whichever call fails
    // supplies the reason in why. Restoring waits until both have passed.
    if (Checkpoint_read(EM_CHECKPOINT_FILE, &ck, &why) != TRUE ||
        Checkpoint_fits(&ck, d->kept, d->trial, d->starts, rng, c->data_sha, c->set_sha, &why) != TRUE) {
        fprintf(stderr, "Not resuming from " EM_CHECKPOINT_FILE ": %s; starting afresh.\n", why.c_str());
        return;
    }
    Checkpoint_restore(&ck, d->kept, d->trial, d->starts, rng);
    c->first = ck.start;
    c->best = ck.kept_start;
    const int n = RepliStarts_get_n(d->starts);
    // A save after the last start records n + 1, so with 5 starts a value of 6 means that no start
    // is left to run.
    if (ck.start > n) {
        fprintf(stderr, "Resuming from " EM_CHECKPOINT_FILE ": all %d starts done.\n", n);
    } else {
        // Start 1 runs in kept and every later start in trial, so the E-step count has to come
        // from the matching run.
        const Repli *run = ck.start == 1 ? d->kept : d->trial;
        fprintf(stderr, "Resuming from " EM_CHECKPOINT_FILE ": start %d of %d, E-step %d.\n", ck.start, n,
                Repli_get_cloop(run));
    }
    EmDriver_remove_stale_temporaries();
}

EmCheckpoint *EmCheckpoint_new(EmDriver *d, Progress *p)
{
    REQUIRE(d != nullptr);
    REQUIRE(p != nullptr);
    EmCheckpoint *c = new EmCheckpoint();
    c->d = d;
    c->p = p;
    // The digests, first and best must be set before EmCheckpoint_resume, which compares the
    // digests and overwrites first and best when the checkpoint fits.
    c->data_sha = EmCheckpoint_digest(EM_DATA_FILE);
    c->set_sha = EmCheckpoint_digest(EM_SETTINGS_FILE);
    c->interval = EmCheckpoint_interval(getenv("KORVEL_CHECKPOINT_SECONDS"));
    c->first = 1;
    c->best = 0;
    EmCheckpoint_resume(c);
    c->tlast = Progress_clock();
    return c;
}

void EmCheckpoint_free(EmCheckpoint *c)
{
    REQUIRE(c != nullptr);
    delete c;
}

/* Writes the loop's state with run the running start's run (null when every start is done). */
static void EmCheckpoint_save(EmCheckpoint *c, const Repli *run)
{
    EmDriver *d = c->d;
    const int n = RepliStarts_get_n(d->starts);
    // With 5 starts, a null run is recorded as start 6, which the resume reads as all done.
    const int start = run == nullptr ? n + 1 : c->start;
    Checkpoint ck;
    // During start 1 the running run is d->kept itself, so there is no separate kept run to record
    // yet; null and 0 say so.
    Checkpoint_capture(&ck, start == 1 ? nullptr : d->kept, start == 1 ? 0 : c->best, run, start, d->starts,
                       IPgen_get_rgen(d->ipg), c->data_sha, c->set_sha);
    c->saved = Checkpoint_write(EM_CHECKPOINT_FILE, &ck);
    // A failed write does not stop the fit, and the warning appears once however many saves fail.
    // The clock below is reset either way, so the next timed attempt waits a full interval.
    if (c->saved != TRUE && c->warned != TRUE) {
        Progress_clear(c->p);
        fputs("Warning: " EM_CHECKPOINT_FILE " cannot be written; an interrupted run cannot go on from this point.\n", stderr);
        c->warned = TRUE;
    }
    c->tlast = Progress_clock();
}

/* Ends the program after signal sig with the loop's state written. */
[[noreturn]] static void EmCheckpoint_stop(EmCheckpoint *c, const Repli *run, int sig)
{
    EmCheckpoint_save(c, run);
    Progress_clear(c->p);
    // saved reflects the write just made, not an earlier one, so the message is true of the state
    // at the interruption.
    if (c->saved == TRUE && !c->resume.empty()) {
        fprintf(stderr, "Interrupted: the fit so far is in " EM_CHECKPOINT_FILE "; %s.\n", c->resume.c_str());
    } else if (c->saved == TRUE) {
        fputs("Interrupted: the fit so far is in " EM_CHECKPOINT_FILE "; run KORVEL-EM again in this directory to go on.\n",
              stderr);
    } else {
        fputs("Interrupted: the fit so far could not be saved to " EM_CHECKPOINT_FILE ".\n", stderr);
    }
    fflush(nullptr);
    // The shell's convention for death by signal: SIGINT, number 2, gives status 130.
    exit(128 + sig);
}

/* The start number of the kept run among the recorded starts 1..start-1 (Repli_pick_start). */
static int EmCheckpoint_kept_before(const RepliStarts *rec, int start)
{
    std::vector<int> starts;
    std::vector<double> llhs;
    for (int k = 1; k < start; k++) {
        starts.push_back(k);
        llhs.push_back(RepliStarts_get(rec, k)->cllh);
    }
    // Repli_pick_start's result is used as a position in the arrays, so position 2 stands for
    // start 3. At least one finished start is needed, hence callers pass a start of 2 or more.
    return starts[static_cast<size_t>(Repli_pick_start(starts.data(), llhs.data(), start - 1))];
}

static void EmCheckpoint_start_hook(Repli *run, int start, void *ctx)
{
    EmCheckpoint *c = static_cast<EmCheckpoint *>(ctx);
    Progress_start_hook(run, start, c->p);
    c->start = start;
    // The kept start is worked out again from the recorded log-likelihoods, so it holds for a
    // resumed loop as well.
    c->best = start == 1 ? 0 : EmCheckpoint_kept_before(c->d->starts, start);
    if (int sig = OutFile_held_signal()) EmCheckpoint_stop(c, run, sig);
    /* after every finished start, not again at a start taken up from the checkpoint */
    if (start >= 2 && Repli_get_cloop(run) == 0) EmCheckpoint_save(c, run);
}

static void EmCheckpoint_pause_hook(const Repli *run, void *ctx)
{
    EmCheckpoint *c = static_cast<EmCheckpoint *>(ctx);
    // The signal is looked at before the timer, so a stop writes the state once rather than twice.
    if (int sig = OutFile_held_signal()) EmCheckpoint_stop(c, run, sig);
    if (Progress_clock() - c->tlast >= c->interval) EmCheckpoint_save(c, run);
}

int EmCheckpoint_run_loop(EmCheckpoint *c)
{
    REQUIRE(c != nullptr);
    EmDriver *d = c->d;
    for (Repli *r : {d->kept, d->trial}) {
        Repli_set_step_hook(r, Progress_step_hook, c->p);
        Repli_set_pause_hook(r, EmCheckpoint_pause_hook, c);
    }
    int kept = Repli_iterate_from(d->kept, d->trial, d->nstart, d->ipg, c->first, c->best, EmCheckpoint_start_hook,
                                  c, d->starts);
    // The hooks hold c as their context and the runs outlive this call, so they are taken off
    // before c can be freed.
    for (Repli *r : {d->kept, d->trial}) {
        Repli_set_step_hook(r, nullptr, nullptr);
        Repli_set_pause_hook(r, nullptr, nullptr);
    }
    // A signal that came after the last hook is still honoured here. All starts are done by then,
    // so the state is saved with a null run and the final kept start, and a later run has only the
    // results left to write.
    if (int sig = OutFile_stop_holding()) {
        c->best = kept;
        EmCheckpoint_stop(c, nullptr, sig);
    }
    return kept;
}
