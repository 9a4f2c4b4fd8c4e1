#include "numeric/thread_tune.h"

#include <cmath>
#include <functional>
#include <map>

#include <gtest/gtest.h>

#include "numeric/thread_pool.h"
#include "util/util.h"

namespace {

/* Runs nstep steps whose wall time on n threads is cost(n, step) through the tuner, from start on
 * a ceiling of 8; returns the steps run on each count. */
std::map<int, int> run_steps(int start, int nstep, const std::function<double(int, int)> &cost)
{
    ThreadTune_enable(8, start);
    std::map<int, int> on;
    double now = 100.0;
    for (int s = 0; s < nstep; s++) {
        ThreadTune_step_at(now);
        const int n = ThreadPool_get_threads();
        on[n]++;
        now += cost(n, s);
    }
    ThreadTune_enable(1, 1);
    ThreadPool_set_threads(1);
    return on;
}

int most_used(const std::map<int, int> &on)
{
    int best = 0, count = -1;
    for (const auto &kv : on)
        if (kv.second > count) best = kv.first, count = kv.second;
    return best;
}

}  // namespace

/* A quiet machine where threads help (time 1/n plus a little), a busy one where every thread
 * beyond the first costs (time grows with n), one whose best is in between (4 threads), and a
 * machine that turns busy halfway: the tuner spends most steps on the fastest count, and its
 * trials cost a small share of the steps. */
TEST(ThreadTune, SettlesOnTheFastestCountAndFollowsTheLoad)
{
    struct Case {
        const char *what;
        int start;
        std::function<double(int, int)> cost;
        int want; /* the count of most steps in the second half */
    };
    const Case cases[] = {
        {"threads help", 8, [](int n, int) { return 1.0 / n + 0.01; }, 8},
        {"busy", 8, [](int n, int) { return 0.1 * n; }, 1},
        {"busy, started at 2", 2, [](int n, int) { return 0.1 * n; }, 1},
        {"best at four", 1, [](int n, int) { return 1.0 / n + 0.06 * n; }, 4},
        {"busy from step 2000", 8, [](int n, int s) { return s < 2000 ? 1.0 / n : 0.1 * n; }, 1},
    };
    for (const Case &c : cases) {
        std::map<int, int> late = run_steps(c.start, 4000, [&](int n, int s) { return c.cost(n, s); });
        /* the steps of the second half alone */
        std::map<int, int> all = run_steps(c.start, 2000, [&](int n, int s) { return c.cost(n, s); });
        for (auto &kv : all) late[kv.first] -= kv.second;
        EXPECT_EQ(most_used(late), c.want) << c.what;
        EXPECT_GE(late[c.want], 1800) << c.what << ": trials take more than a tenth of the steps";
    }
}

/* Off (ceiling 1, as in a fresh process) the pool's count is left as it was set. */
TEST(ThreadTune, OffLeavesThePoolsCount)
{
    ThreadTune_enable(1, 1);
    ThreadPool_set_threads(3);
    EXPECT_EQ(ThreadTune_is_enabled(), FALSE);
    for (int s = 0; s < 100; s++) ThreadTune_step_at(s * 0.5);
    EXPECT_EQ(ThreadPool_get_threads(), 3);
    ThreadPool_set_threads(1);
}

/* The cores free are between 1 and the cores given. */
TEST(ThreadTune, CoresFreeWithinBounds)
{
    for (int cores : {1, 2, 15, 64}) {
        const int f = ThreadTune_cores_free(cores);
        EXPECT_GE(f, 1);
        EXPECT_LE(f, cores);
    }
}
