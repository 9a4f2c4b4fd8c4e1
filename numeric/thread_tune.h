/* ThreadTune: the thread count of a loop of like steps (the iterations of an EM run), chosen by
 * timing them. The thread pool's count moves between 1 and a ceiling, halving or doubling, to the
 * count whose steps take the least wall time, and the neighbours are tried again now and then, so
 * that a fit follows other work on the machine as it comes and goes, and a busy machine never
 * runs it slower than one thread would. Any count gives the same results (numeric/thread_pool.h). */
#ifndef KORVEL_NUMERIC_THREAD_TUNE_H
#define KORVEL_NUMERIC_THREAD_TUNE_H

#define THREAD_TUNE_SAMPLES 3       /* steps timed per count in a trial, after one to settle */
#define THREAD_TUNE_GAIN 0.9        /* a neighbour is taken when its median step is below this share */
#define THREAD_TUNE_WAIT_MIN 16     /* steps before the first trial after a move */
#define THREAD_TUNE_WAIT_MAX 512    /* the longest wait between trials; it doubles after each kept count */

/* Tunes from now on with counts from 1 to ceiling, starting at start (1 <= start <= ceiling), which
 * the pool takes at once; a ceiling of 1 turns tuning off (the state of a fresh process). */
void ThreadTune_enable(int ceiling, int start);
/* TRUE while tuning is on. */
int ThreadTune_is_enabled(void);
/* Called at the start of every step: the time since the last call is that of a step on the
 * count that ran it; the pool's count for the next step is chosen. Nothing when tuning is off.
 * ThreadTune_step_at takes the clock's reading (seconds) instead of reading the wall clock. */
void ThreadTune_step(void);
void ThreadTune_step_at(double now);
/* The threads free for a new process: the cores online less the load average of the last minute,
 * rounded to the nearest whole, at least 1 and at most cores. */
int ThreadTune_cores_free(int cores);

#endif
