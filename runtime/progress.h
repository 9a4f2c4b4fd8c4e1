/* Progress: the one-line progress display of a long task on a terminal (the starts of a fit, or
 * units of other work). For a fit the line shows the start, the E-step, the log-likelihood and
 * its last change, the time spent and an estimate of the time left; it is redrawn at most four times a second, on a monotonic clock, and cleared
 * before anything else is written. A display that is off does nothing, so that a run without a
 * terminal writes exactly what it wrote before; nothing it does reaches the results. */
#ifndef KORVEL_RUNTIME_PROGRESS_H
#define KORVEL_RUNTIME_PROGRESS_H

#include <cstddef>
#include <cstdio>

#include "util/own.h"

#define PROGRESS_INTERVAL 0.25 /* seconds between two drawings of the line, at least */

struct Progress {
    FILE *fp;          /* the terminal stream (standard error); not owned */
    int on;            /* TRUE: draws; FALSE: every call does nothing */
    int nstart;        /* starts of the whole loop, >= 1 */
    int nown;          /* starts run by this process, 0..nstart */
    int nloop;         /* largest number of E-steps of a start, >= 1 */
    const char *label; /* who runs the own starts ("rank 0"), null for the only process; not owned */
    int start;         /* the start running now, 0 before the first */
    int done;          /* own starts finished */
    double tfirst;     /* clock when the first own start began */
    double tstart;     /* clock when the current start began */
    double tdraw;      /* clock when the line was last drawn; -HUGE_VAL before the first */
    double t0;         /* clock at creation */
    double twork;      /* clock when the current task of Progress_work began (Progress_work_begin); t0 before */
    int shown;         /* TRUE while the line is on the terminal */
};

/* TRUE when a run should show its progress on fp: fp is a terminal and verbose is off. */
int Progress_wanted(FILE *fp, int verbose);
/* A display on fp, drawing when on is TRUE, for a loop of nstart starts of which this process runs
 * nown, each of at most nloop E-steps; label as in the record. */
Progress *Progress_new(FILE *fp, int on, int nstart, int nown, int nloop, const char *label);
/* Clears the line and releases the display (not the stream). */
void Progress_free(Progress *p);
OWN_RELEASE(Progress, Progress_free);

/* Seconds of the monotonic clock. */
double Progress_clock(void);
/* Start (1..nstart) begins here now. */
void Progress_begin(Progress *p, int start);
/* The current start finished E-step cloop with log-likelihood llh, a change of change since the
 * one before (not a number at the first): redraws the line unless it was drawn less than
 * PROGRESS_INTERVAL ago. */
void Progress_step(Progress *p, int cloop, double llh, double change);
/* Every own start is done and the process waits for the others: draws a line saying so. */
void Progress_wait(Progress *p);
/* A task other than a fit, of total units of which done are finished: redraws "<what> done of
 * total (p%), M:SS elapsed, about M:SS left" (elapsed since the display was made, the time left
 * of this task from its rate since it began) unless the line was drawn less than
 * PROGRESS_INTERVAL ago. The display's start counts mean nothing here. */
void Progress_work(Progress *p, const char *what, long done, long total);
/* A new task of Progress_work begins now (a later stage of the same run, with units of its own):
 * its time left counts only the time from here. */
void Progress_work_begin(Progress *p);
/* The text of Progress_work's line by the clock now into buf of size bytes (cut when longer);
 * returns the length the text has uncut. */
int Progress_work_format(const Progress *p, const char *what, long done, long total, double now, char *buf,
                         size_t size);
/* Removes the line from the terminal ("\r\033[K") when it is shown. */
void Progress_clear(Progress *p);

/* Seconds the own starts still need by the clock now, after cloop E-steps of the current start:
 * the mean time of the finished own starts for the current and every later one; before the first
 * start is finished, the mean time of its E-steps so far for nloop E-steps of each start (an upper
 * bound). Negative when there is nothing to estimate from yet. */
double Progress_time_left(const Progress *p, int cloop, double now);
/* The text of the line after cloop E-steps (log-likelihood llh, change since the previous E-step
 * change, not a number before the second) by the clock now, into buf of size bytes (cut when
 * longer); returns the length the text has uncut. */
int Progress_format(const Progress *p, int cloop, double llh, double change, double now, char *buf, size_t size);

#endif
