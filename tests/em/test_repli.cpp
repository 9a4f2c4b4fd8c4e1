#include "em/repli.h"
#include "em/results.h"
#include "em/multistart.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "em/ipgen.h"
#include "em/squarem.h"
#include "engine/kalf.h"
#include "numeric/thread_pool.h"
#include "tests/common/testutil.h"
#include "util/own.h"
#include "util/util.h"

namespace {


/* How a fixture draws and runs: the starting-parameter values of the example settings (meanH 0,
 * sdH 1, F's diagonal from U(0.1, 0.9), mu0 0, sd0 1) with the given run values. */
struct Setup {
    IPgenOpts gen;
    RepliOpts run;
    unsigned long seed; /* of the fixture's generator */
};

Setup settings(int sdim, int nloop, double cond, int verbose, int base, int update_inie = FALSE, double ridge = 0.0,
               int accel = FALSE)
{
    Setup s;
    s.gen = {sdim, 0.0, 1.0, 0.1, 0.9, 0.0, 1.0};
    s.run.nloop = nloop;
    s.run.cond = cond;
    s.run.equal_obsn = FALSE;
    s.run.update_inie = update_inie;
    s.run.verbose = verbose;
    s.run.ridge = ridge;
    s.run.accel = accel;
    s.seed = static_cast<unsigned long>(base);
    return s;
}

struct Fixture {
    TempDir dir;
    Own<TSdatA> Ys;
    Setup set;
    Own<IPgen> ipg;
    Fixture(int nobj, const Setup &setup) : Fixture(setup, small_data_text(nobj, 7)) {}
    Fixture(const Setup &setup, const std::string &data) : set(setup)
    {
        write_file(dir.file("data.txt"), data);
        Ys.reset(TSdatA_read(dir.file("data.txt").c_str()));
        gsl_rng *g = gsl_rng_alloc(gsl_rng_mt19937);
        gsl_rng_set(g, set.seed);
        ipg.reset(IPgen_new(&set.gen, g));
    }
    Own<Repli> run() { return Own<Repli>(Repli_new(Ys.get(), IPgen_gen(ipg.get(), TSdatA_get(Ys.get(), 0)), &set.run)); }
};

TEST(RepliEMAlgo, IterationLimitAndFlags)
{
    struct Case {
        int accel, nloop;
        double cond;
        int cloop_lo, cloop_hi, converged; /* cloop in [cloop_lo, cloop_hi] */
    };
    /* nloop 1: one E-step, no update; nloop 2: never converged; cond <= 0 never converges. Plain
     * EM converges at the first change below cond; the accelerated EM after SQUAREM_CALM_CYCLES
     * cycles in a row or more (each of 2 to 4 E-steps after the first E-step), once the gain its
     * climb projects is below cond too (em/squarem.h), which an early climb that does not slow yet
     * is not even for a cond of 1e9. */
    const int calm = SQUAREM_CALM_CYCLES;
    const std::vector<Case> cases = {
        {FALSE, 1, 1e-3, 1, 1, FALSE},  {FALSE, 2, 1e9, 2, 2, FALSE},   {FALSE, 7, 0.0, 7, 7, FALSE},
        {FALSE, 7, -1.0, 7, 7, FALSE},  {FALSE, 50, 1e9, 2, 2, TRUE},   {TRUE, 1, 1e-3, 1, 1, FALSE},
        {TRUE, 2, 1e9, 2, 2, FALSE},    {TRUE, 7, 0.0, 7, 7, FALSE},    {TRUE, 7, -1.0, 7, 7, FALSE},
        {TRUE, 50, 1e9, 1 + 2 * calm, 50, TRUE},              {TRUE, 1 + 2 * calm, 1e9, 1 + 2 * calm, 1 + 2 * calm, FALSE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.accel == TRUE ? "accel " : "plain ") + std::to_string(c.nloop) + " " + std::to_string(c.cond));
        Fixture f(12, settings(2, c.nloop, c.cond, FALSE, 3, FALSE, 0.0, c.accel));
        Own<Repli> r = f.run();
        Own<MdlPrms> start(MdlPrms_alloc(12, 2));
        MdlPrms_memcpy(start.get(), Repli_get_mp(r.get()));
        Repli_EM_algo(r.get());
        EXPECT_GE(Repli_get_cloop(r.get()), c.cloop_lo);
        EXPECT_LE(Repli_get_cloop(r.get()), c.cloop_hi);
        EXPECT_EQ(r->converged, c.converged);
        if (c.accel == TRUE && c.converged == TRUE) {
            EXPECT_GE(r->sq->ncycle, calm);
            EXPECT_LT(Squarem_tail_gain(Repli_get_trace(r.get()), SQUAREM_TAIL_SHARE), c.cond);
        }
        EXPECT_TRUE(std::isfinite(Repli_get_cllh(r.get())));
        bool unchanged = gsl_matrix_equal(start->obsm, Repli_get_mp(r.get())->obsm);
        EXPECT_EQ(unchanged, c.nloop == 1) << "only a run of one E-step keeps its starting model";
    }
}

TEST(RepliEMAlgo, LogLikelihoodOfTheLastEStepBelongsToTheFinalModel)
{
    for (int accel : {FALSE, TRUE}) {
        Fixture f(12, settings(2, 40, 1e-6, FALSE, 5, FALSE, 0.0, accel));
        Own<Repli> r = f.run();
        Repli_EM_algo(r.get());
        EXPECT_EQ(r->monotone, TRUE) << accel;
        /* Recompute the log-likelihood of the model the run ended with. */
        Stat *X = Repli_get_X(r.get());
        double s = 0.0;
        for (int m = 0; m < Repli_get_ntsd(r.get()); m++) {
            Kalman_Filter(X, Repli_get_Y(r.get(), m), Repli_get_mp(r.get()));
            s = Stat_get_llh(X) + s;
        }
        EXPECT_EQ(s, Repli_get_cllh(r.get())) << accel;
    }
}

TEST(RepliEMAlgo, VerboseLogLines)
{
    Fixture f(12, settings(2, 4, 0.0, TRUE, 3));
    Own<Repli> r = f.run();
    RunResult res = run_in_child([&] { Repli_EM_algo(r.get()); });
    /* Limit 4: log lines 1..3, a difference line before lines 2 and 3, nothing for E-step 4. */
    std::regex want("\\(1\\)llh = -?[0-9]+\\.[0-9]{6}\ndiff=[0-9]+\\.[0-9]{6}\n\\(2\\)llh = -?[0-9]+\\.[0-9]{6}\n"
                    "diff=[0-9]+\\.[0-9]{6}\n\\(3\\)llh = -?[0-9]+\\.[0-9]{6}\n");
    EXPECT_TRUE(std::regex_match(res.err, want)) << res.err;
    EXPECT_EQ(res.out, "");

    Fixture q(12, settings(2, 4, 0.0, FALSE, 3));
    Own<Repli> rq = q.run();
    EXPECT_EQ(run_in_child([&] { Repli_EM_algo(rq.get()); }).err, "");
}

/* The accelerated EM logs in the same two line formats, one entry per accepted point numbered by
 * its E-step: (1), then per cycle a difference line and the point it accepted, which the E-steps
 * of the cycle (two to four) lead to; the last point gets its difference line only. */
TEST(RepliEMAlgo, VerboseLogLinesOfTheAcceleratedRun)
{
    Fixture f(12, settings(2, 40, 0.0, TRUE, 3, FALSE, 0.0, TRUE));
    Own<Repli> r = f.run();
    std::vector<double> llh;
    Repli_set_step_hook(
        r.get(), [](const Repli *run, void *ctx) { static_cast<std::vector<double> *>(ctx)->push_back(run->cllh); },
        &llh);
    RunResult res = run_in_child([&] {
        Repli_EM_algo(r.get());
        fprintf(stderr, "cycles %d\n", r->sq->ncycle);
    });
    Repli_EM_algo(r.get()); /* the same run again here, for the log-likelihoods of its E-steps */
    std::istringstream in(res.err);
    std::string line;
    std::vector<int> at;
    int ndiff = 0, cycles = -1;
    const std::regex llh_line("\\(([0-9]+)\\)llh = (-?[0-9]+\\.[0-9]{6})"), diff_line("diff=[0-9]+\\.[0-9]{6}");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, llh_line)) {
            EXPECT_EQ(static_cast<int>(at.size()), ndiff) << "one difference line between two points";
            int n = std::stoi(m[1]);
            char want[64];
            snprintf(want, sizeof want, "%f", llh[static_cast<size_t>(n - 1)]);
            EXPECT_EQ(m[2].str(), want) << "E-step " << n;
            at.push_back(n);
        } else if (std::regex_match(line, diff_line)) {
            ndiff++;
        } else {
            ASSERT_EQ(sscanf(line.c_str(), "cycles %d", &cycles), 1) << line;
        }
    }
    ASSERT_FALSE(at.empty());
    EXPECT_EQ(at[0], 1);
    for (size_t j = 1; j < at.size(); j++) {
        EXPECT_GE(at[j] - at[j - 1], 2);
        EXPECT_LE(at[j] - at[j - 1], 4);
    }
    EXPECT_EQ(ndiff, static_cast<int>(at.size())) << "the last point's difference line closes the log";
    EXPECT_EQ(ndiff, cycles);
    EXPECT_EQ(at.size() > 1 ? at[1] : 0, 3) << "the first cycle is the plain double step";
}

/* Falls are counted with the largest kept, and the first E-step whose log-likelihood is not finite
 * is kept: what the per-start summary and the warnings report. */
TEST(RepliEMAlgo, RecordsFallsAndTheFirstFailedEStep)
{
    Fixture f(12, settings(2, 5, 0.0, FALSE, 3));
    Own<Repli> r = f.run();
    EXPECT_TRUE(std::isnan(r->lastdiff));
    const double steps[][2] = {{-10.0, -10.5}, {-10.5, -10.0}, {-10.0, -10.2}};
    for (const auto &s : steps) {
        r->pllh = s[0];
        r->cllh = s[1];
        Repli_diff_llh(r.get());
    }
    EXPECT_EQ(r->nfall, 2);
    EXPECT_DOUBLE_EQ(r->maxfall, 0.5);
    EXPECT_NEAR(r->lastdiff, -0.2, 1e-12);
    EXPECT_EQ(r->monotone, FALSE);

    for (int accel : {FALSE, TRUE}) {
        Fixture g(12, settings(2, 5, 0.0, FALSE, 3, FALSE, 0.0, accel));
        Own<Repli> bad = g.run();
        gsl_vector_set(MdlPrms_get_obs_noise(Repli_get_mp(bad.get())), 3, -1.0); /* ln R of a negative */
        Repli_EM_algo(bad.get()); /* the first M-step re-estimates R: later E-steps may be finite again */
        EXPECT_EQ(bad->failed_at, 1) << accel;
    }
}

TEST(RepliEMAlgo, StepHookSeesEveryEStepInOrder)
{
    /* The accelerated run's trial points included: 30 E-steps take several cycles with trials. */
    for (int accel : {FALSE, TRUE}) {
        const int nloop = accel == TRUE ? 30 : 6;
        Fixture f(12, settings(2, nloop, 0.0, FALSE, 3, FALSE, 0.0, accel));
        Own<Repli> r = f.run();
        std::vector<std::pair<int, double>> seen;
        Repli_set_step_hook(
            r.get(),
            [](const Repli *run, void *ctx) {
                static_cast<std::vector<std::pair<int, double>> *>(ctx)->push_back({run->cloop, run->cllh});
            },
            &seen);
        Repli_EM_algo(r.get());
        ASSERT_EQ(seen.size(), static_cast<size_t>(nloop));
        for (size_t k = 0; k < seen.size(); k++) EXPECT_EQ(seen[k].first, static_cast<int>(k) + 1);
        EXPECT_EQ(seen.back().second, Repli_get_cllh(r.get()));
        if (accel == TRUE) {
            EXPECT_GT(r->sq->nextrap, 0);
        }
    }
}

/* A run's every double, bit for bit, for any number of engine threads: 300 genes make five gene
 * blocks, so the threads take different blocks in different orders. */
TEST(RepliThreads, EveryThreadCountGivesTheSameBits)
{
    for (int accel : {FALSE, TRUE}) {
        SCOPED_TRACE(accel == TRUE ? "accel" : "plain");
        ASSERT_GE(ThreadPool_nblocks(300), 4);
        ThreadPool_set_grain(1);
        std::vector<double> first;
        for (int threads : {1, 2, 3, 8}) {
            ThreadPool_set_threads(threads);
            Fixture f(300, settings(3, 9, 0.0, FALSE, 2, TRUE, 0.0, accel));
            Own<Repli> r = f.run();
            Repli_EM_algo(r.get());
            std::vector<double> buf(Repli_pack_size(r.get()));
            Repli_pack(r.get(), buf.data());
            buf.push_back(Repli_get_cllh(r.get()));
            if (first.empty()) {
                first = buf;
                continue;
            }
            ASSERT_EQ(buf.size(), first.size());
            EXPECT_EQ(memcmp(buf.data(), first.data(), buf.size() * sizeof(double)), 0) << threads << " threads";
        }
        ThreadPool_set_threads(1);
        ThreadPool_set_grain(THREAD_POOL_GRAIN);
    }
}

/* Three replicates of nobj genes, the first two observing the grid 1..7, the third without point
 * 4, each cell a state-space draw as in small_data_text. */
std::string three_replicates_text(int nobj)
{
    Own<gsl_rng> g(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(g.get(), 23);
    std::vector<double> h(static_cast<size_t>(2 * nobj));
    for (double &v : h) v = gsl_ran_gaussian(g.get(), 1.0);
    std::ostringstream head, tim;
    std::vector<std::vector<double>> cols;
    head << "replicate";
    tim << "time";
    for (int rep = 1; rep <= 3; rep++) {
        double x0 = 1.1, x1 = -0.5;
        for (int t = 1; t <= 7; t++) {
            double n0 = 0.7 * x0 - 0.2 * x1 + gsl_ran_gaussian(g.get(), 1.0);
            x1 = 0.3 * x0 + 0.5 * x1 + gsl_ran_gaussian(g.get(), 1.0);
            x0 = n0;
            if (rep == 3 && t == 4) continue;
            std::vector<double> y(static_cast<size_t>(nobj));
            for (int i = 0; i < nobj; i++) y[i] = h[2 * i] * x0 + h[2 * i + 1] * x1 + gsl_ran_gaussian(g.get(), 0.4);
            cols.push_back(y);
            head << "\trep" << rep;
            tim << '\t' << t;
        }
    }
    std::ostringstream s;
    s.precision(17);
    s << head.str() << '\n' << tim.str() << '\n';
    for (int i = 0; i < nobj; i++) {
        s << "g" << i;
        for (const auto &c : cols) s << '\t' << c[static_cast<size_t>(i)];
        s << '\n';
    }
    return s.str();
}

/* Replicates observed alike share their variances (the second replicate takes the first one's),
 * which changes no bit of a run: every double of a run that shares them and of one made to pass
 * over every replicate in full (its replicates each its own lead) is the same, on 1, 2, 3 and 8
 * threads, plain and accelerated. */
TEST(RepliThreads, ReplicatesObservedAlikeGiveTheSameBitsSharedOrNot)
{
    for (int accel : {FALSE, TRUE}) {
        SCOPED_TRACE(accel == TRUE ? "accel" : "plain");
        ThreadPool_set_grain(1);
        std::vector<double> first;
        for (int threads : {1, 2, 3, 8}) {
            for (int shared : {TRUE, FALSE}) {
                ThreadPool_set_threads(threads);
                Fixture f(settings(2, 9, 0.0, FALSE, 3, TRUE, 0.0, accel), three_replicates_text(300));
                Own<Repli> r = f.run();
                ASSERT_EQ(r->gp->lead[0], 0);
                ASSERT_EQ(r->gp->lead[1], 0);
                ASSERT_EQ(r->gp->lead[2], 2);
                if (shared == FALSE) r->gp->lead[1] = 1;
                Repli_EM_algo(r.get());
                std::vector<double> buf(Repli_pack_size(r.get()));
                Repli_pack(r.get(), buf.data());
                buf.push_back(Repli_get_cllh(r.get()));
                for (int m = 0; m < 3; m++) buf.push_back(Stat_get_llh(r->Xrep[m]));
                ASSERT_TRUE(std::isfinite(buf.back()));
                if (first.empty()) {
                    first = buf;
                    continue;
                }
                ASSERT_EQ(buf.size(), first.size());
                EXPECT_EQ(memcmp(buf.data(), first.data(), buf.size() * sizeof(double)), 0)
                    << threads << " threads, " << (shared == TRUE ? "shared" : "in full");
            }
        }
        ThreadPool_set_threads(1);
        ThreadPool_set_grain(THREAD_POOL_GRAIN);
    }
}

/* The M-step forms the next E-step's projection as it writes the model; a run that throws it
 * away after every M-step, so that every E-step projects the data afresh, ends with the same
 * bits. (The accelerated EM makes its M-steps the same way; resuming it from a checkpoint, which
 * projects afresh, is compared with an uninterrupted run in the program's tests.) */
TEST(RepliMstep, ProjectionMadeWithTheModelIsTheOneTheEStepMakes)
{
    for (int equal : {FALSE, TRUE}) {
        SCOPED_TRACE(equal == TRUE ? "equal_obsn" : "one noise variance per gene");
        std::vector<double> out[2];
        for (int afresh : {0, 1}) {
            struct Setup set = settings(3, 12, 0.0, FALSE, 2, TRUE, 0.0, FALSE);
            set.run.equal_obsn = equal;
            Fixture f(300, set);
            Own<Repli> r = f.run();
            if (afresh == 1) Repli_set_pause_hook(r.get(), [](const Repli *run, void *) { run->gp->fresh = FALSE; }, nullptr);
            Repli_EM_algo(r.get());
            out[afresh].resize(Repli_pack_size(r.get()));
            Repli_pack(r.get(), out[afresh].data());
            out[afresh].push_back(Repli_get_cllh(r.get()));
        }
        EXPECT_EQ(memcmp(out[0].data(), out[1].data(), out[0].size() * sizeof(double)), 0);
    }
}

TEST(RepliEstimate, RidgeChangesTheUpdateNotTheLikelihood)
{
    Fixture a(12, settings(2, 3, 0.0, FALSE, 3, FALSE, 0.0));
    Fixture b(12, settings(2, 3, 0.0, FALSE, 3, FALSE, 2.5));
    Own<Repli> ra = a.run(), rb = b.run();
    Repli_estimate(ra.get());
    Repli_estimate(rb.get());
    EXPECT_EQ(Repli_get_cllh(ra.get()), Repli_get_cllh(rb.get()));
    Gmat *Ta = Suff_get_Txx(Repli_get_sumT(ra.get())), *Tb = Suff_get_Txx(Repli_get_sumT(rb.get()));
    EXPECT_DOUBLE_EQ(gsl_matrix_get(Tb, 1, 1), gsl_matrix_get(Ta, 1, 1) + 2.5);
    EXPECT_EQ(gsl_matrix_get(Tb, 0, 1), gsl_matrix_get(Ta, 0, 1));
    Repli_update(ra.get());
    Repli_update(rb.get());
    EXPECT_FALSE(gsl_matrix_equal(Repli_get_mp(ra.get())->obsm, Repli_get_mp(rb.get())->obsm));
}

TEST(RepliLlhBetter, FailedStartsNeverWin)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double trial, kept;
        int better;
    };
    const std::vector<Case> cases = {{-10.0, -20.0, TRUE}, {-20.0, -10.0, FALSE}, {-10.0, -10.0, FALSE},
                                     {-10.0, nan, TRUE},   {nan, -10.0, FALSE},   {nan, nan, FALSE},
                                     {inf, -10.0, FALSE},  {-10.0, inf, TRUE},    {-10.0, -inf, TRUE}};
    for (const Case &c : cases) EXPECT_EQ(Repli_llh_better(c.trial, c.kept), c.better) << c.trial << " vs " << c.kept;
}

TEST(RepliIterate, KeepsTheBestStartWithItsFlags)
{
    /* Runs each start on its own, then the loop, and compares. */
    int later_wins = 0;
    for (int base = 1; base <= 6; base++) {
        Fixture ref(12, settings(2, 30, 1e-5, FALSE, base));
        Own<Repli> s1 = ref.run(), s2 = ref.run();
        Own<Repli> s3(Repli_new(ref.Ys.get(), MdlPrms_alloc(12, 2), &ref.set.run));
        Repli_EM_algo(s1.get());
        Repli_EM_algo(s2.get());
        IPgen_regen(Repli_get_mp(s3.get()), ref.ipg.get(), TSdatA_get(ref.Ys.get(), 0));
        Repli_EM_algo(s3.get());
        Repli *best = s1.get();
        for (Repli *s : {s2.get(), s3.get()})
            if (Repli_get_cllh(s) > Repli_get_cllh(best)) best = s;
        if (best != s1.get()) later_wins++;

        Fixture f(12, settings(2, 30, 1e-5, FALSE, base));
        Own<Repli> kept = f.run(), trial = f.run();
        Repli_iterate(kept.get(), trial.get(), 3, f.ipg.get());
        EXPECT_EQ(Repli_get_cllh(kept.get()), Repli_get_cllh(best)) << base;
        EXPECT_EQ(kept->monotone, best->monotone);
        EXPECT_EQ(kept->converged, best->converged);
        EXPECT_EQ(Repli_get_cloop(kept.get()), Repli_get_cloop(best));
        EXPECT_TRUE(gsl_matrix_equal(Repli_get_mp(kept.get())->obsm, Repli_get_mp(best)->obsm));
        EXPECT_EQ(Repli_get_cloop(trial.get()), 0) << "the trial run is reset";
        EXPECT_EQ(Repli_get_pllh(trial.get()), -1e30);
    }
    EXPECT_GT(later_wins, 0) << "the seeds must include a case where a later start wins";
}

TEST(RepliPickStart, FoldsInStartOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<int> starts;
        std::vector<double> llhs;
        int want; /* index into the arrays */
    };
    const std::vector<Case> cases = {
        {{1}, {nan}, 0},
        {{3, 1, 2}, {-5.0, -7.0, -5.0}, 2},  /* tie: the earlier start */
        {{2, 1}, {-9.0, nan}, 0},            /* a finite start beats a failed start 1 */
        {{4, 1, 6}, {nan, nan, nan}, 1},     /* all failed: start 1 */
        {{5, 1, 3}, {-1.0, -2.0, -1.5}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Repli_pick_start(c.starts.data(), c.llhs.data(), static_cast<int>(c.starts.size())), c.want);
}

TEST(RepliIteratePart, SharesGiveTheSingleProcessResult)
{
    for (int accel : {FALSE, TRUE}) {
        SCOPED_TRACE(accel == TRUE ? "accel" : "plain");
        for (int nstart : {1, 2, 5}) {
            Fixture one(12, settings(2, 25, 1e-5, FALSE, 4, FALSE, 0.0, accel));
            Own<Repli> kept = one.run(), trial = one.run();
            Repli_iterate(kept.get(), trial.get(), nstart, one.ipg.get());
            for (int nparts : {1, 2, 3}) {
                std::vector<std::unique_ptr<Fixture>> fs;
                std::vector<Own<Repli>> keeps;
                std::vector<int> starts;
                std::vector<double> llhs;
                for (int part = 0; part < nparts; part++) {
                    fs.emplace_back(new Fixture(12, settings(2, 25, 1e-5, FALSE, 4, FALSE, 0.0, accel)));
                    Own<Repli> k = fs.back()->run(), t = fs.back()->run();
                    std::vector<int> seen;
                    auto hook = [](Repli *, int start, void *ctx) { static_cast<std::vector<int> *>(ctx)->push_back(start); };
                    int best = Repli_iterate_part(k.get(), t.get(), nstart, fs.back()->ipg.get(), part, nparts, hook, &seen);
                    for (int st : seen) EXPECT_EQ((st - 1) % nparts, part);
                    if (best == 0) continue;
                    starts.push_back(best);
                    llhs.push_back(Repli_get_cllh(k.get()));
                    keeps.push_back(std::move(k));
                }
                int w = Repli_pick_start(starts.data(), llhs.data(), static_cast<int>(starts.size()));
                Repli *got = keeps[static_cast<size_t>(w)].get();
                EXPECT_EQ(Repli_get_cllh(got), Repli_get_cllh(kept.get())) << nstart << " starts, " << nparts << " parts";
                EXPECT_TRUE(gsl_matrix_equal(Repli_get_mp(got)->obsm, Repli_get_mp(kept.get())->obsm));
                EXPECT_EQ(got->converged, kept->converged);
                EXPECT_EQ(got->monotone, kept->monotone);
            }
        }
    }
}

TEST(RepliGetBic, CountsParameters)
{
    Fixture f(10, settings(1, 2, 0.0, FALSE, 3));
    Own<Repli> r = f.run();
    Repli_EM_algo(r.get());
    const double n = 13; /* 7 + 6 sample columns */
    EXPECT_DOUBLE_EQ(Repli_get_bic(r.get()), -2 * Repli_get_cllh(r.get()) + std::log(n) * 21);
    r->update_inie = TRUE;
    EXPECT_DOUBLE_EQ(Repli_get_bic(r.get()), -2 * Repli_get_cllh(r.get()) + std::log(n) * 22);
}

TEST(RepliSwap, ExchangesCompleteStates)
{
    Fixture f(12, settings(2, 3, 0.0, FALSE, 3));
    Own<Repli> a = f.run(), b = f.run();
    Repli_EM_algo(a.get());
    MdlPrms *ma = Repli_get_mp(a.get());
    Stat *xa = Repli_get_X(a.get());
    double la = Repli_get_cllh(a.get());
    Repli_swap(a.get(), b.get());
    EXPECT_EQ(Repli_get_mp(b.get()), ma);
    EXPECT_EQ(Repli_get_X(b.get()), xa);
    EXPECT_EQ(Repli_get_cllh(b.get()), la);
    EXPECT_EQ(Repli_get_cloop(b.get()), 3);
    EXPECT_EQ(Repli_get_cloop(a.get()), 0);
}

TEST(RepliDeathTest, SettingsCheckedWhereTheyAreUsed)
{
    Fixture f(12, settings(2, 0, 0.0, FALSE, 3, FALSE, -1.0));
    Own<Repli> r = f.run();
    EXPECT_EXIT(Repli_EM_algo(r.get()), testing::ExitedWithCode(1), "precondition failed: r->nloop >= 1");
    EXPECT_EXIT(Repli_estimate(r.get()), testing::ExitedWithCode(1), "precondition failed: r->ridge >= 0.0");
    char kinds[] = {'x'};
    Gmat *Zs[1] = {gsl_matrix_calloc(2, 3)};
    EXPECT_EXIT(output_XY(Zs, nullptr, 1, kinds[0]), testing::ExitedWithCode(1), "kind == 'p'");
    gsl_matrix_free(Zs[0]);
}

/* A finished run moved through its packed form into a fresh run over the same data: the model
 * bit for bit and every result of the run, a run that stopped at its limit and fell included. */
TEST(RepliPack, FinishedRunArrivesWhole)
{
    for (int nloop : {4, 400}) {
        Fixture f(12, settings(2, nloop, 1e-3, FALSE, 3));
        Own<Repli> a = f.run(), b = f.run();
        Repli_EM_algo(a.get());
        a->monotone = nloop == 4 ? FALSE : TRUE;
        a->nfall = nloop;
        a->maxfall = 0.25 / nloop;
        a->failed_at = nloop - 1;
        std::vector<double> buf(Repli_pack_size(a.get()), std::nan(""));
        ASSERT_EQ(Repli_pack_size(b.get()), buf.size());
        Repli_pack(a.get(), buf.data());
        for (double x : buf) EXPECT_FALSE(std::isnan(x)) << "a slot of the buffer was left unwritten";
        Repli_unpack(b.get(), buf.data());

        MdlPrms *ma = Repli_get_mp(a.get()), *mb = Repli_get_mp(b.get());
        EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_obs_mat(ma), MdlPrms_get_obs_mat(mb)));
        EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_sys_mat(ma), MdlPrms_get_sys_mat(mb)));
        EXPECT_TRUE(gsl_matrix_equal(MdlPrms_get_iniv(ma), MdlPrms_get_iniv(mb)));
        EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_obs_noise(ma), MdlPrms_get_obs_noise(mb)));
        EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_sys_noise(ma), MdlPrms_get_sys_noise(mb)));
        EXPECT_TRUE(gsl_vector_equal(MdlPrms_get_inie(ma), MdlPrms_get_inie(mb)));
        EXPECT_EQ(Repli_get_cllh(b.get()), Repli_get_cllh(a.get()));
        EXPECT_EQ(Repli_get_pllh(b.get()), Repli_get_pllh(a.get()));
        EXPECT_EQ(Repli_get_cloop(b.get()), Repli_get_cloop(a.get()));
        EXPECT_EQ(b->monotone, a->monotone);
        EXPECT_EQ(b->converged, a->converged);
        EXPECT_EQ(b->converged, nloop == 4 ? FALSE : TRUE);
        EXPECT_EQ(b->nfall, a->nfall);
        EXPECT_EQ(b->maxfall, a->maxfall);
        EXPECT_EQ(b->failed_at, a->failed_at);
        EXPECT_EQ(b->lastdiff, a->lastdiff);
        EXPECT_EQ(Repli_get_bic(b.get()), Repli_get_bic(a.get()));
    }
}

}  // namespace
