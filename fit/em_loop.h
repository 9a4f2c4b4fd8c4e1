/* EmLoop: the multiple-start loop of a fit with its interruption and resume: the loop's state in
 * KORVEL-EM.checkpoint (em/checkpoint.h) after every finished start (the last one included, so
 * that the finished fit is kept until its results are in place) and every
 * KORVEL_CHECKPOINT_SECONDS seconds, the stop at the next pause point after SIGINT, SIGTERM or
 * SIGHUP, and a later run with the same inputs taking the fit up there, to the result files of an
 * uninterrupted run. */
#ifndef KORVEL_FIT_EM_LOOP_H
#define KORVEL_FIT_EM_LOOP_H

#include <string>

#include "fit/em_fit.h"
#include "runtime/progress.h"

#define EM_CHECKPOINT_SECONDS 60.0 /* seconds between checkpoints unless KORVEL_CHECKPOINT_SECONDS says */

struct EmLoop {
    EmFit *d;             /* the fit; not owned */
    Progress *p;          /* the progress display; not owned */
    std::string data_sha; /* SHA-256 of data.txt */
    std::string set_sha;  /* SHA-256 of KORVEL-EM.set */
    double interval;      /* seconds of the fit between two checkpoints, > 0 */
    double tlast;         /* clock (Progress_clock) of the last checkpoint or of the beginning */
    int first;            /* the start the loop begins at: 1, or the one the checkpoint holds */
    int best;             /* start of the kept run so far at first; 0 when first is 1 */
    int start;            /* the start running now; 0 before the loop */
    int saved;            /* TRUE when the last checkpoint was written */
    int warned;           /* TRUE once a checkpoint could not be written and the user was told */
    std::string resume;   /* what the line after an interruption tells the user to do; empty: run
                           * KORVEL-EM again in this directory */
};

/* The interval of the text of KORVEL_CHECKPOINT_SECONDS (null: unset): a positive finite number of
 * seconds, fractions allowed. Otherwise one line on standard error saying so, and
 * EM_CHECKPOINT_SECONDS. */
double EmLoop_interval(const char *text);
/* Holds SIGINT, SIGTERM and SIGHUP for the pause points (OutFile_catch_signals); call first. */
void EmLoop_catch_signals(void);
/* The checkpointing of d's fit with display p: the inputs' digests and the interval; takes up the
 * state of KORVEL-EM.checkpoint when it fits the inputs, saying so in one line on standard error
 * (or, when there is one that does not fit, why it is not used). */
EmLoop *EmLoop_new(EmFit *d, Progress *p);
void EmLoop_free(EmLoop *c);
OWN_RELEASE(EmLoop, EmLoop_free);
/* The multiple-start loop from where it begins, with the checkpoints and the stop at a held
 * signal, and the finished fit's checkpoint; returns the start number of the kept run. A signal held when the loop ends stops the
 * program there too. Afterwards a signal ends the program as OutFile describes. */
int EmLoop_run(EmLoop *c);

#endif
