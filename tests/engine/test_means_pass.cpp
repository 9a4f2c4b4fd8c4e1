/* The means pass over another replicate's variances against the full passes, bit for bit, and
 * which replicates count as observed alike. Data sets are written as data files and read, so
 * that missing cells and unobserved points come as the reader makes them. */
#include "engine/means_pass.h"

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "engine/kalf.h"
#include "util/own.h"
#include "util/util.h"

namespace {

/* A data file of nobj genes: one replicate per entry of times (its columns' time points, in
 * column order), the cells drawn from g; the cells named in na ("replicate:column:gene", 0-based)
 * are NA. */
std::string data_text(int nobj, const std::vector<std::vector<int>> &times, const std::vector<std::string> &na,
                      gsl_rng *g)
{
    std::ostringstream s;
    s << "replicate";
    for (size_t m = 0; m < times.size(); m++)
        for (size_t k = 0; k < times[m].size(); k++) s << "\trep" << m + 1;
    s << "\ntime";
    for (const auto &t : times)
        for (int v : t) s << '\t' << v;
    s << '\n';
    s.precision(17);
    for (int i = 0; i < nobj; i++) {
        s << "g" << i;
        for (size_t m = 0; m < times.size(); m++)
            for (size_t k = 0; k < times[m].size(); k++) {
                std::string cell = std::to_string(m) + ":" + std::to_string(k) + ":" + std::to_string(i);
                bool missing = false;
                for (const auto &c : na) missing = missing || c == cell;
                if (missing)
                    s << "\tNA";
                else
                    s << '\t' << 0.3 + gsl_ran_gaussian(g, 1.4);
            }
        s << '\n';
    }
    return s.str();
}

/* A model with non-symmetric F, non-diagonal V0 and distinct noise variances. */
Own<MdlPrms> random_model(int nobj, int sdim, gsl_rng *g)
{
    Own<MdlPrms> mp(MdlPrms_alloc(nobj, sdim));
    Gmat *H = MdlPrms_get_obs_mat(mp.get()), *F = MdlPrms_get_sys_mat(mp.get()), *V0 = MdlPrms_get_iniv(mp.get());
    for (size_t i = 0; i < H->size1; i++)
        for (size_t j = 0; j < H->size2; j++) gsl_matrix_set(H, i, j, gsl_ran_gaussian(g, 0.9));
    for (size_t i = 0; i < F->size1; i++)
        for (size_t j = 0; j < F->size2; j++) {
            gsl_matrix_set(F, i, j, gsl_ran_flat(g, -0.4, 0.4) + (i == j ? 0.4 : 0.0));
            gsl_matrix_set(V0, i, j, i == j ? 1.2 : 0.15);
        }
    for (size_t i = 0; i < H->size1; i++) gsl_vector_set(MdlPrms_get_obs_noise(mp.get()), i, gsl_ran_flat(g, 0.2, 1.4));
    for (size_t j = 0; j < F->size1; j++) {
        gsl_vector_set(MdlPrms_get_sys_noise(mp.get()), j, gsl_ran_flat(g, 0.3, 1.1));
        gsl_vector_set(MdlPrms_get_inie(mp.get()), j, gsl_ran_gaussian(g, 1.0));
    }
    return mp;
}

bool same_bits(const Gvec *a, const Gvec *b)
{
    if (a->size != b->size) return false;
    for (size_t i = 0; i < a->size; i++) {
        double x = gsl_vector_get(a, i), y = gsl_vector_get(b, i);
        if (memcmp(&x, &y, sizeof x) != 0) return false;
    }
    return true;
}

bool same_bits(const Gmat *a, const Gmat *b)
{
    if (a->size1 != b->size1 || a->size2 != b->size2) return false;
    for (size_t i = 0; i < a->size1; i++) {
        gsl_vector_const_view ra = gsl_matrix_const_row(a, i), rb = gsl_matrix_const_row(b, i);
        if (!same_bits(&ra.vector, &rb.vector)) return false;
    }
    return true;
}

struct MeansCase {
    const char *what;
    std::vector<int> lead_times, times; /* the leading replicate's columns and the other's */
    std::vector<std::string> na;        /* missing cells (at points neither replicate shares) */
};

}  // namespace

/* The means pass of replicate 1 over the full passes of replicate 0 leaves every slot of the
 * workspace, the log-likelihood and the statistics as the full passes over replicate 1 do. */
TEST(KalmanMeansOver, LeavesWhatTheFullPassesLeaveBitForBit)
{
    const std::vector<MeansCase> cases = {
        {"every point observed", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {}},
        {"points 2 and 5 unobserved, the other's columns in another order", {1, 3, 4, 6, 7}, {7, 4, 1, 6, 3}, {}},
        {"the first point unobserved", {2, 3, 4, 5, 6, 7}, {2, 3, 4, 5, 6, 7}, {}},
        {"a third replicate's missing cells elsewhere", {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {"2:1:3", "2:4:0"}},
    };
    const int nobj = 9, sdim = 3;
    for (const MeansCase &c : cases) {
        SCOPED_TRACE(c.what);
        Own<gsl_rng> g(gsl_rng_alloc(gsl_rng_mt19937));
        gsl_rng_set(g.get(), 311);
        TempDir dir;
        write_file(dir.file("data.txt"), data_text(nobj, {c.lead_times, c.times, {1, 2, 3, 4, 5, 6, 7}}, c.na, g.get()));
        Own<TSdatA> Ys(TSdatA_read(dir.file("data.txt").c_str()));
        Own<MdlPrms> mp = random_model(nobj, sdim, g.get());
        Own<GeneProducts> gp(GeneProducts_new_set(Ys.get(), sdim));
        ASSERT_EQ(GeneProducts_same_variances(gp.get(), 1, 0), TRUE);
        ASSERT_EQ(gp->lead[1], 0);
        GeneProducts_project(gp.get(), mp.get());
        const TSdat *Y0 = TSdatA_get(Ys.get(), 0), *Y1 = TSdatA_get(Ys.get(), 1);
        Own<Stat> L(Stat_new(Y0, mp.get())), ref(Stat_new(Y1, mp.get())), X(Stat_new(Y1, mp.get()));
        auto full = [&](Stat *W, int m, const TSdat *Y) {
            GeneProducts_load(gp.get(), m, W);
            Kalman_Filter_projected(W, Y, mp.get());
            Kalman_Smoother(W, mp.get());
            Lagone_Cov2(W, mp.get());
        };
        full(L.get(), 0, Y0);
        full(ref.get(), 1, Y1);
        GeneProducts_load(gp.get(), 1, X.get());
        Kalman_Means_over(X.get(), Y1, mp.get(), L.get());
        /* the two replicates' data differ, so their means and likelihoods do */
        ASSERT_NE(Stat_get_llh(L.get()), Stat_get_llh(ref.get()));
        ASSERT_FALSE(same_bits(L->smth_exp[1], ref->smth_exp[1]));
        EXPECT_EQ(memcmp(&X->llh, &ref->llh, sizeof X->llh), 0) << X->llh << " " << ref->llh;
        EXPECT_EQ(X->ndata, ref->ndata);
        EXPECT_EQ(X->nsmth, ref->nsmth);
        EXPECT_EQ(X->lagone_done, ref->lagone_done);
        const int ntp = X->ntp;
#define STAT_ARRAY(type, name, slots, rows, cols)                                         \
    for (int n = 0; n < (slots); n++) {                                                   \
        EXPECT_TRUE(same_bits(X->name[n], ref->name[n])) << #name << "[" << n << "]"; \
    }
        STAT_ARRAYS(STAT_ARRAY)
#undef STAT_ARRAY
        EXPECT_TRUE(same_bits(X->lndetP, ref->lndetP));
        EXPECT_TRUE(same_bits(X->lndetMt, ref->lndetMt));
        /* and so the statistics the E-step sums */
        Own<Suff> Tx(Suff_new_states(X.get())), Tr(Suff_new_states(ref.get()));
        Sufficient_Stats_states(Tx.get(), Y1, X.get());
        Sufficient_Stats_states(Tr.get(), Y1, ref.get());
        EXPECT_TRUE(same_bits(Tx->Txx, Tr->Txx));
        EXPECT_TRUE(same_bits(Tx->Txx1, Tr->Txx1));
        EXPECT_TRUE(same_bits(Tx->Tx1x1, Tr->Tx1x1));
        EXPECT_TRUE(same_bits(Tx->Tmu0, Tr->Tmu0));
    }
}

/* Replicates are observed alike when they have the same time points and every gene at each; each
 * replicate leads to the first one observed as it is. */
TEST(GeneProductsSameVariances, SameTimePointsAndNoMissingCellAtThem)
{
    struct Case {
        const char *what;
        std::vector<std::vector<int>> times;
        std::vector<std::string> na;
        std::vector<int> lead;
    };
    const std::vector<Case> cases = {
        {"three alike", {{1, 2, 3, 4}, {1, 2, 3, 4}, {4, 3, 2, 1}}, {}, {0, 0, 0}},
        {"a point left out of one", {{1, 2, 3, 4}, {1, 2, 4}, {1, 2, 3, 4}}, {}, {0, 1, 0}},
        {"a missing cell in the second", {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, {"1:2:4"}, {0, 1, 0}},
        {"a missing cell in the first", {{1, 2, 3, 4}, {1, 2, 3, 4}, {1, 2, 3, 4}}, {"0:0:1"}, {0, 1, 1}},
        {"two pairs", {{1, 3, 4}, {1, 2, 3, 4}, {1, 3, 4}, {1, 2, 3, 4}}, {}, {0, 1, 0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Own<gsl_rng> g(gsl_rng_alloc(gsl_rng_mt19937));
        gsl_rng_set(g.get(), 17);
        TempDir dir;
        write_file(dir.file("data.txt"), data_text(6, c.times, c.na, g.get()));
        Own<TSdatA> Ys(TSdatA_read(dir.file("data.txt").c_str()));
        Own<GeneProducts> gp(GeneProducts_new_set(Ys.get(), 2));
        const int ntsd = static_cast<int>(c.times.size());
        for (int m = 0; m < ntsd; m++) {
            EXPECT_EQ(gp->lead[m], c.lead[static_cast<size_t>(m)]) << "replicate " << m;
            for (int k = 0; k < ntsd; k++)
                EXPECT_EQ(GeneProducts_same_variances(gp.get(), m, k), GeneProducts_same_variances(gp.get(), k, m));
        }
    }
}

/* A pass over a workspace that is not a finished full pass is refused. */
TEST(KalmanMeansOverDeathTest, RefusesALeadWithoutItsSmoothingPass)
{
    Own<gsl_rng> g(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(g.get(), 3);
    TempDir dir;
    write_file(dir.file("data.txt"), data_text(5, {{1, 2, 3}, {1, 2, 3}}, {}, g.get()));
    Own<TSdatA> Ys(TSdatA_read(dir.file("data.txt").c_str()));
    Own<MdlPrms> mp = random_model(5, 2, g.get());
    Own<GeneProducts> gp(GeneProducts_new_set(Ys.get(), 2));
    GeneProducts_project(gp.get(), mp.get());
    const TSdat *Y0 = TSdatA_get(Ys.get(), 0), *Y1 = TSdatA_get(Ys.get(), 1);
    Own<Stat> L(Stat_new(Y0, mp.get())), X(Stat_new(Y1, mp.get()));
    GeneProducts_load(gp.get(), 0, L.get());
    Kalman_Filter_projected(L.get(), Y0, mp.get()); /* filtered, not smoothed */
    GeneProducts_load(gp.get(), 1, X.get());
    EXPECT_DEATH(Kalman_Means_over(X.get(), Y1, mp.get(), L.get()), "");
}
