/*
 * Keeps the clock times and counts of a task and turns them into one terminal line that is
 * overwritten in place. For a fit, Progress_begin marks each start, Progress_step redraws, and
 * Progress_wait draws the closing line; other work goes through Progress_work, with
 * Progress_work_begin between stages. The formatting and estimating functions take the time as an
 * argument and leave the record unchanged. Drawing goes through Progress_draw, which sets the
 * shown flag that Progress_clear tests.
 */
#include "runtime/progress.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>

#include "util/util.h"

int Progress_wanted(FILE *fp, int verbose)
{
    REQUIRE(fp != nullptr);
    return (verbose != TRUE && isatty(fileno(fp)) == 1) ? TRUE : FALSE;
}

double Progress_clock(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

Progress *Progress_new(FILE *fp, int on, int nstart, int nown, int nloop, const char *label)
{
    REQUIRE(fp != nullptr);
    REQUIRE(nstart >= 1);
    REQUIRE(0 <= nown && nown <= nstart);
    REQUIRE(nloop >= 1);
    Progress *p = util_calloc_of<Progress>();
    p->fp = fp;
    p->on = on;
    p->nstart = nstart;
    p->nown = nown;
    p->nloop = nloop;
    p->label = label;
    p->t0 = Progress_clock();
    p->twork = p->t0;
    p->tfirst = p->t0;
    p->tstart = p->t0;
    // Minus infinity makes the time since the last drawing infinite, so the first step draws at
    // once.
    p->tdraw = -HUGE_VAL;
    return p;
}

void Progress_free(Progress *p)
{
    REQUIRE(p != nullptr);
    Progress_clear(p);
    free(p);
}

// A start is counted as done only when the next one begins, so the last one never is. The first
// call sets tfirst afresh, which keeps the time between creation and the first start out of the
// mean.
void Progress_begin(Progress *p, int start)
{
    REQUIRE(p != nullptr);
    REQUIRE(1 <= start && start <= p->nstart);
    double now = Progress_clock();
    if (p->start == 0) {
        p->tfirst = now;
    } else {
        p->done++;
    }
    p->start = start;
    p->tstart = now;
}

double Progress_time_left(const Progress *p, int cloop, double now)
{
    REQUIRE(p != nullptr);
    if (p->start == 0) return -1.0;
    double here = now - p->tstart;
    int later = p->nown - p->done - 1; /* own starts after the current one */
    if (later < 0) later = 0;
    // With done 2, nown 5, tfirst 10 and tstart 70 the mean is 30 s; 12 s into the third start, 18
    // s remain of it plus 2 * 30 for the later ones, 78 s. A start that overruns the mean adds 0,
    // since a negative result means unknown.
    if (p->done > 0) {
        double per = (p->tstart - p->tfirst) / p->done;
        return (per > here ? per - here : 0.0) + per * later;
    }
    if (cloop < 1) return -1.0;
    // 10 E-steps in 5 s with nloop 100 and two later starts give 0.5 * 90 + 0.5 * 100 * 2 = 145 s.
    double step = here / cloop;
    int rest = p->nloop > cloop ? p->nloop - cloop : 0;
    return step * rest + step * p->nloop * later;
}

/* Whole seconds as M:SS, or H:MM:SS from an hour on. */
static std::string Progress_clock_text(double secs)
{
    // Rounded before it is split, so 59.6 gives 1:00 and not 0:60.
    long s = static_cast<long>(secs + 0.5);
    char b[48];
    if (s >= 3600) {
        snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    }
    return b;
}

int Progress_format(const Progress *p, int cloop, double llh, double change, double now, char *buf, size_t size)
{
    REQUIRE(p != nullptr);
    REQUIRE(buf != nullptr);
    REQUIRE(size >= 1);
    std::string own;
    if (p->label != nullptr) own = " (" + std::string(p->label) + ": " + std::to_string(p->done + 1) + " of " +
                                   std::to_string(p->nown) + ")";
    char chg[32] = "-";
    if (!std::isnan(change)) snprintf(chg, sizeof chg, "%.3g", change);
    double left = Progress_time_left(p, cloop, now);
    std::string lt = left < 0 ? "?" : Progress_clock_text(left);
    return snprintf(buf, size, "start %d of %d%s, iteration %d of %d, llh %.6f, change %s, %s elapsed, about %s left",
                    p->start, p->nstart, own.c_str(), cloop, p->nloop, llh, chg,
                    Progress_clock_text(now - p->t0).c_str(), lt.c_str());
}

/* Replaces the line on the terminal by text, cut to the terminal's width so that it never wraps. */
static void Progress_draw(Progress *p, char *text, double now)
{
    struct winsize ws;
    if (ioctl(fileno(p->fp), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) {
        // A wrapped line would leave its upper row behind, as the next drawing erases only the
        // cursor's row. The cut is made in the caller's buffer.
        size_t width = static_cast<size_t>(ws.ws_col) - 1;
        if (strlen(text) > width) text[width] = '\0';
    }
    fprintf(p->fp, "\r\033[K%s", text);
    fflush(p->fp);
    p->shown = TRUE;
    p->tdraw = now;
}

void Progress_step(Progress *p, int cloop, double llh, double change)
{
    REQUIRE(p != nullptr);
    if (p->on != TRUE) return;
    double now = Progress_clock();
    if (now - p->tdraw < PROGRESS_INTERVAL) return;
    char text[512];
    Progress_format(p, cloop, llh, change, now, text, sizeof text);
    Progress_draw(p, text, now);
}

void Progress_wait(Progress *p)
{
    REQUIRE(p != nullptr);
    // There is no interval test: a wait line dropped for coming too soon would leave the last
    // start's line standing.
    if (p->on != TRUE) return;
    double now = Progress_clock();
    char text[512];
    snprintf(text, sizeof text, "%s%s%d of %d starts done here, waiting for the others, %s elapsed",
             p->label != nullptr ? p->label : "", p->label != nullptr ? ": " : "", p->nown, p->nstart,
             Progress_clock_text(now - p->t0).c_str());
    Progress_draw(p, text, now);
}

int Progress_work_format(const Progress *p, const char *what, long done, long total, double now, char *buf,
                         size_t size)
{
    REQUIRE(p != nullptr && what != nullptr && buf != nullptr);
    REQUIRE(0 <= done && done <= total && total >= 1 && size >= 1);
    const double task = now - p->twork;
    // 30 of 120 units in 10 s give 10 * 90 / 30 = 30 s; with done 0 there is no rate yet.
    const std::string left =
        done > 0 ? Progress_clock_text(task * static_cast<double>(total - done) / static_cast<double>(done)) : "?";
    return snprintf(buf, size, "%s %ld of %ld (%ld%%), %s elapsed, about %s left", what, done, total, 100 * done / total,
                    Progress_clock_text(now - p->t0).c_str(), left.c_str());
}

void Progress_work(Progress *p, const char *what, long done, long total)
{
    REQUIRE(p != nullptr);
    REQUIRE(what != nullptr);
    REQUIRE(0 <= done && done <= total && total >= 1);
    if (p->on != TRUE) return;
    double now = Progress_clock();
    if (now - p->tdraw < PROGRESS_INTERVAL) return;
    char text[512];
    Progress_work_format(p, what, done, total, now, text, sizeof text);
    Progress_draw(p, text, now);
}

void Progress_work_begin(Progress *p)
{
    REQUIRE(p != nullptr);
    p->twork = Progress_clock();
}

void Progress_clear(Progress *p)
{
    REQUIRE(p != nullptr);
    // Only a drawing sets shown, so a display that is off writes no escape codes here.
    if (p->shown != TRUE) return;
    fputs("\r\033[K", p->fp);
    fflush(p->fp);
    p->shown = FALSE;
}
