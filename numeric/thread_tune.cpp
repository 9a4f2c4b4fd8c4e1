#include "numeric/thread_tune.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "numeric/thread_pool.h"
#include "util/util.h"

namespace {

/* Where the tuner is: holding a count, or timing the held count and then a neighbour. */
enum TunePhase { TUNE_HOLD, TUNE_TIME_HELD, TUNE_TIME_TRIAL };

struct ThreadTuneState {
    int ceiling = 1;     /* the most threads; 1: off */
    int held = 1;        /* the count kept */
    int trial = 1;       /* the neighbour being timed */
    int dir = -1;        /* the next neighbour: -1 half, +1 double */
    TunePhase phase = TUNE_HOLD;
    int wait = 0;        /* steps left to hold */
    int interval = THREAD_TUNE_WAIT_MIN;
    int seen = 0;        /* steps of the phase's count so far, the first one to settle */
    double held_time = 0.0;
    double samples[THREAD_TUNE_SAMPLES];
    double last = -1.0;  /* clock at the last step's start; < 0 before the first */
};

ThreadTuneState tune;

double tune_median(double *v)
{
    std::sort(v, v + THREAD_TUNE_SAMPLES);
    return v[THREAD_TUNE_SAMPLES / 2];
}

/* The neighbour of held in dir, or held when there is none (then the other one). */
int tune_neighbour(int held, int *dir)
{
    for (int k = 0; k < 2; k++) {
        const int n = *dir < 0 ? held / 2 : std::min(2 * held, tune.ceiling);
        if (n != held && n >= 1) return n;
        *dir = -*dir;
    }
    return held;
}

void tune_use(int n) { ThreadPool_set_threads(n); }

}  // namespace

void ThreadTune_enable(int ceiling, int start)
{
    REQUIRE(ceiling >= 1);
    REQUIRE(1 <= start && start <= ceiling);
    tune = ThreadTuneState();
    tune.ceiling = ceiling;
    tune.held = start;
    tune.phase = ceiling > 1 ? TUNE_TIME_HELD : TUNE_HOLD;
    tune_use(start);
}

int ThreadTune_is_enabled(void) { return tune.ceiling > 1 ? TRUE : FALSE; }

void ThreadTune_step_at(double now)
{
    if (tune.ceiling <= 1) return;
    const double d = tune.last >= 0.0 ? now - tune.last : -1.0;
    tune.last = now;
    if (d < 0.0) return;
    switch (tune.phase) {
    case TUNE_HOLD:
        if (--tune.wait > 0) return;
        tune.phase = TUNE_TIME_HELD;
        tune.seen = 0;
        return;
    case TUNE_TIME_HELD:
    case TUNE_TIME_TRIAL:
        if (tune.seen++ == 0) return; /* the step that settled the count */
        tune.samples[tune.seen - 2] = d;
        if (tune.seen - 1 < THREAD_TUNE_SAMPLES) return;
        break;
    }
    const double t = tune_median(tune.samples);
    if (tune.phase == TUNE_TIME_HELD) {
        tune.held_time = t;
        tune.trial = tune_neighbour(tune.held, &tune.dir);
        tune.phase = TUNE_TIME_TRIAL;
        tune.seen = 0;
        tune_use(tune.trial);
        return;
    }
    if (t < THREAD_TUNE_GAIN * tune.held_time) {
        /* moved: the next count the same way is timed at once, if there is one */
        tune.held = tune.trial;
        tune.held_time = t;
        tune.interval = THREAD_TUNE_WAIT_MIN;
        const int next = tune.dir < 0 ? tune.held / 2 : std::min(2 * tune.held, tune.ceiling);
        if (next >= 1 && next != tune.held) {
            tune.trial = next;
            tune.phase = TUNE_TIME_TRIAL;
            tune.seen = 0;
            tune_use(next);
        } else {
            tune.phase = TUNE_HOLD;
            tune.wait = tune.interval;
        }
        return;
    }
    /* kept: back to the held count, the other neighbour next time, after a longer wait */
    tune_use(tune.held);
    tune.dir = -tune.dir;
    tune.phase = TUNE_HOLD;
    tune.wait = tune.interval;
    tune.interval = std::min(2 * tune.interval, THREAD_TUNE_WAIT_MAX);
}

void ThreadTune_step(void)
{
    if (tune.ceiling <= 1) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ThreadTune_step_at(static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec));
}

int ThreadTune_cores_free(int cores)
{
    REQUIRE(cores >= 1);
    double load[1];
    if (getloadavg(load, 1) != 1) return cores;
    const long free = std::lround(static_cast<double>(cores) - load[0]);
    return static_cast<int>(std::max(1L, std::min(static_cast<long>(cores), free)));
}
