/* The workspace Stat (estimates by kind and slot, scratch, reset, means as a matrix) and the
 * statistics record Suff. */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/stat.h"
#include "util/own.h"

namespace
{

using StatP = Own<Stat>;
using SuffP = Own<Suff>;
using MdlPrmsP = Own<MdlPrms>;
using TSdatP = Own<TSdat>;
using GmatP = Own<Gmat>;

/* A replicate of nobj objects on 1..ntp observed at time point 1 only. */
TSdatP replicate(int nobj, int ntp)
{
    TSdatP Y(TSdat_new(nobj, 1, ntp));
    for (int t = 0; t < ntp; t++) Y->itimes[t] = -1;
    Y->times[0] = 1;
    Y->itimes[0] = 0;
    return Y;
}

const char kKinds[] = {'p', 'f', 's', 'l'};

/* Every vector and matrix a kind exposes, with its slot count for a grid of ntp. */
int slots(char kind, int ntp)
{
    return kind == 'p' || kind == 'l' ? ntp : ntp + 1;
}

bool is_zero(const Gvec *v)
{
    return gsl_vector_isnull(v) == 1;
}
bool is_zero(const Gmat *A)
{
    return gsl_matrix_isnull(A) == 1;
}

/* Writes x into every estimate and scratch object of X and adds it to llh. */
void fill_all(Stat *X, double x)
{
    int ntp = Stat_get_ntp(X);
    for (char k : kKinds) {
        for (int n = 0; n < slots(k, ntp); n++) {
            if (k != 'l') gsl_vector_set_all(Stat_get_mean(X, k, n), x);
            gsl_matrix_set_all(Stat_get_var(X, k, n), x);
        }
    }
    for (int n = 0; n < ntp; n++) {
        gsl_matrix_set_all(Stat_get_smth_gain(X, n), x);
        gsl_matrix_set_all(Stat_get_FV(X, n), x);
        gsl_matrix_set_all(Stat_get_iV(X, n), x);
    }
    for (Gmat *A : {Stat_get_iRH(X), Stat_get_tHiRH(X), Stat_get_M(X), Stat_get_I_KH(X), Stat_get_LU(X),
                    Stat_get_W1(X), Stat_get_W2(X)})
        gsl_matrix_set_all(A, x);
    for (Gvec *v : {Stat_get_e(X), Stat_get_Ke(X), Stat_get_tHiRe(X), Stat_get_w1(X)})
        gsl_vector_set_all(v, x);
    Stat_add_llh(X, x);
}

void expect_all_zero(const Stat *X)
{
    int ntp = Stat_get_ntp(X);
    EXPECT_EQ(Stat_get_llh(X), 0.0);
    for (char k : kKinds) {
        for (int n = 0; n < slots(k, ntp); n++) {
            SCOPED_TRACE(std::string(1, k) + " slot " + std::to_string(n));
            if (k != 'l') {
                EXPECT_TRUE(is_zero(Stat_get_mean(X, k, n)));
            }
            EXPECT_TRUE(is_zero(Stat_get_var(X, k, n)));
        }
    }
    for (int n = 0; n < ntp; n++) {
        EXPECT_TRUE(is_zero(Stat_get_smth_gain(X, n)));
        EXPECT_TRUE(is_zero(Stat_get_FV(X, n)));
        EXPECT_TRUE(is_zero(Stat_get_iV(X, n)));
    }
    for (const Gmat *A : {Stat_get_iRH(X), Stat_get_tHiRH(X), Stat_get_M(X), Stat_get_I_KH(X),
                          Stat_get_LU(X), Stat_get_W1(X), Stat_get_W2(X)})
        EXPECT_TRUE(is_zero(A));
    for (const Gvec *v : {Stat_get_e(X), Stat_get_Ke(X), Stat_get_tHiRe(X), Stat_get_w1(X)})
        EXPECT_TRUE(is_zero(v));
}

TEST(StatNew, GivesZeroObjectsOfTheRunsDimensionsInEverySlot)
{
    const int nobj = 7, sdim = 3;
    for (int ntp : {1, 5}) {
        SCOPED_TRACE("ntp " + std::to_string(ntp));
        TSdatP Y = replicate(nobj, ntp);
        MdlPrmsP mp(MdlPrms_alloc(nobj, sdim));
        StatP X(Stat_new(Y.get(), mp.get()));
        EXPECT_EQ(Stat_get_ntp(X.get()), ntp);
        EXPECT_EQ(Stat_get_sdim(X.get()), sdim);
        expect_all_zero(X.get());
        /* Every slot is its own object of the right shape. */
        std::set<const void *> seen;
        for (char k : kKinds) {
            for (int n = 0; n < slots(k, ntp); n++) {
                if (k != 'l') {
                    EXPECT_EQ(Gvec_get_dim(Stat_get_mean(X.get(), k, n)), sdim);
                    EXPECT_TRUE(seen.insert(Stat_get_mean(X.get(), k, n)).second);
                }
                EXPECT_EQ(Gmat_get_nrow(Stat_get_var(X.get(), k, n)), sdim);
                EXPECT_EQ(Gmat_get_ncol(Stat_get_var(X.get(), k, n)), sdim);
                EXPECT_TRUE(seen.insert(Stat_get_var(X.get(), k, n)).second);
            }
        }
        for (int n = 0; n < ntp; n++)
            for (const void *o : {static_cast<const void *>(Stat_get_smth_gain(X.get(), n)),
                                  static_cast<const void *>(Stat_get_FV(X.get(), n)),
                                  static_cast<const void *>(Stat_get_iV(X.get(), n))})
                EXPECT_TRUE(seen.insert(o).second);
        EXPECT_EQ(Gmat_get_nrow(Stat_get_iRH(X.get())), nobj);
        EXPECT_EQ(Gmat_get_ncol(Stat_get_iRH(X.get())), sdim);
        EXPECT_EQ(Gvec_get_dim(Stat_get_e(X.get())), nobj);
        EXPECT_EQ(static_cast<int>(Stat_get_p(X.get())->size), sdim);
    }
}

TEST(StatSetZero, ClearsEstimatesScratchAndLogLikelihoodButKeepsPivots)
{
    TSdatP Y = replicate(6, 4);
    MdlPrmsP mp(MdlPrms_alloc(6, 3));
    StatP X(Stat_new(Y.get(), mp.get()));
    fill_all(X.get(), -2.385);
    gsl_permutation_swap(Stat_get_p(X.get()), 0, 2);
    Stat_set_zero(X.get());
    expect_all_zero(X.get());
    EXPECT_EQ(gsl_permutation_get(Stat_get_p(X.get()), 0), 2u);
}

/* Accepted and rejected slots by kind, for a one-point and a four-point grid. */
TEST(StatGetDeathTest, AcceptsKindsAndSlotsOfTheWorkspaceTable)
{
    const int sdim = 2;
    for (int ntp : {1, 4}) {
        SCOPED_TRACE("ntp " + std::to_string(ntp));
        TSdatP Y = replicate(3, ntp);
        MdlPrmsP mp(MdlPrms_alloc(3, sdim));
        StatP X(Stat_new(Y.get(), mp.get()));
        const struct {
            char kind;
            int n;
            bool mean_ok, var_ok;
        } cases[] = {
            {'p', -1, false, false},     {'p', 0, true, true},         {'p', ntp - 1, true, true},
            {'p', ntp, false, false},    {'f', -1, false, false},      {'f', 0, true, true},
            {'f', ntp, true, true},      {'f', ntp + 1, false, false}, {'s', 0, true, true},
            {'s', ntp, true, true},      {'s', ntp + 1, false, false}, {'l', 0, false, true},
            {'l', ntp - 1, false, true}, {'l', ntp, false, false},     {'x', 0, false, false},
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(1, c.kind) + " slot " + std::to_string(c.n));
            if (c.mean_ok) {
                EXPECT_EQ(Gvec_get_dim(Stat_get_mean(X.get(), c.kind, c.n)), sdim);
                EXPECT_EQ(Stat_get_mean_elm(X.get(), c.kind, sdim - 1, c.n), 0.0);
            } else {
                EXPECT_EXIT(Stat_get_mean(X.get(), c.kind, c.n), ::testing::ExitedWithCode(1),
                            "precondition failed: (kind|n) .*engine/stat.cpp");
            }
            if (c.var_ok)
                EXPECT_EQ(Gmat_get_nrow(Stat_get_var(X.get(), c.kind, c.n)), sdim);
            else
                EXPECT_EXIT(Stat_get_var(X.get(), c.kind, c.n), ::testing::ExitedWithCode(1),
                            "precondition failed: (kind|n) .*engine/stat.cpp");
        }
        for (int i : {-1, sdim})
            EXPECT_EXIT(Stat_get_mean_elm(X.get(), 'f', i, 0), ::testing::ExitedWithCode(1),
                        "precondition failed: i ");
        EXPECT_EXIT(Stat_get_smth_gain(X.get(), ntp), ::testing::ExitedWithCode(1),
                    "precondition failed: n <=");
        EXPECT_EXIT(Stat_get_FV(X.get(), ntp), ::testing::ExitedWithCode(1),
                    "precondition failed: n <=");
        EXPECT_EXIT(Stat_get_iV(X.get(), -1), ::testing::ExitedWithCode(1),
                    "precondition failed: n >= 0");
    }
}

TEST(StatMeanToGmatL, CopiesSlotMeansIntoColumns)
{
    const int ntp = 3, sdim = 2;
    TSdatP Y = replicate(4, ntp);
    MdlPrmsP mp(MdlPrms_alloc(4, sdim));
    StatP X(Stat_new(Y.get(), mp.get()));
    for (char k : {'p', 'f', 's'})
        for (int n = 0; n < slots(k, ntp); n++)
            for (int i = 0; i < sdim; i++)
                gsl_vector_set(Stat_get_mean(X.get(), k, n), static_cast<size_t>(i),
                               k * 1.25 + n * 0.37 - i * 2.9);
    for (char k : {'p', 'f', 's'}) {
        GmatP A(gsl_matrix_calloc(sdim, static_cast<size_t>(slots(k, ntp))));
        Stat_mean_to_Gmat_l(A.get(), X.get(), k);
        for (int n = 0; n < slots(k, ntp); n++)
            for (int i = 0; i < sdim; i++)
                EXPECT_EQ(gsl_matrix_get(A.get(), static_cast<size_t>(i), static_cast<size_t>(n)),
                          k * 1.25 + n * 0.37 - i * 2.9);
    }
}

TEST(StatMeanToGmatLDeathTest, RejectsWrongRowsKindOrTooManyColumns)
{
    const int ntp = 3, sdim = 2;
    TSdatP Y = replicate(4, ntp);
    MdlPrmsP mp(MdlPrms_alloc(4, sdim));
    StatP X(Stat_new(Y.get(), mp.get()));
    GmatP rows(gsl_matrix_calloc(sdim + 1, ntp)), wide(gsl_matrix_calloc(sdim, ntp + 1));
    EXPECT_EXIT(Stat_mean_to_Gmat_l(rows.get(), X.get(), 'f'), ::testing::ExitedWithCode(1),
                "precondition failed: Gmat_get_nrow\\(A\\) == Stat_get_sdim\\(X\\)");
    EXPECT_EXIT(Stat_mean_to_Gmat_l(wide.get(), X.get(), 'p'), ::testing::ExitedWithCode(1),
                "precondition failed: n <= Stat_get_ntp\\(X\\) - 1");
    EXPECT_EXIT(Stat_mean_to_Gmat_l(wide.get(), X.get(), 'l'), ::testing::ExitedWithCode(1),
                "precondition failed: kind == 'p'");
}

TEST(SuffNew, GivesZeroStatisticsShapedByReplicateAndWorkspace)
{
    const int nobj = 5, sdim = 3;
    TSdatP Y = replicate(nobj, 2);
    MdlPrmsP mp(MdlPrms_alloc(nobj, sdim));
    StatP X(Stat_new(Y.get(), mp.get()));
    SuffP T(Suff_new(Y.get(), X.get()));
    const struct {
        const Gmat *A;
        int nr, nc;
    } mats[] = {{Suff_get_Tyx(T.get()), nobj, sdim},  {Suff_get_Txx(T.get()), sdim, sdim},
                {Suff_get_Txx1(T.get()), sdim, sdim}, {Suff_get_Tx1x1(T.get()), sdim, sdim},
                {Suff_get_LU(T.get()), sdim, sdim},   {Suff_get_HT(T.get()), nobj, sdim}};
    const struct {
        const Gvec *v;
        int n;
    } vecs[] = {{Suff_get_Tmu0(T.get()), sdim}, {Suff_get_Tyy(T.get()), nobj},
                {Suff_get_w(T.get()), sdim},    {Suff_get_w1(T.get()), nobj},
                {Suff_get_v1(T.get()), sdim},   {Suff_get_v2(T.get()), sdim}};
    for (const auto &m : mats) {
        EXPECT_EQ(Gmat_get_nrow(m.A), m.nr);
        EXPECT_EQ(Gmat_get_ncol(m.A), m.nc);
    }
    for (const auto &v : vecs) EXPECT_EQ(Gvec_get_dim(v.v), v.n);
    for (const auto &m : mats) EXPECT_TRUE(is_zero(m.A));
    for (const auto &v : vecs) EXPECT_TRUE(is_zero(v.v));
    for (const auto &m : mats) gsl_matrix_set_all(const_cast<Gmat *>(m.A), 1.83);
    for (const auto &v : vecs) gsl_vector_set_all(const_cast<Gvec *>(v.v), 1.83);
    Suff_set_zero(T.get());
    for (const auto &m : mats) EXPECT_TRUE(is_zero(m.A));
    for (const auto &v : vecs) EXPECT_TRUE(is_zero(v.v));
}

} // namespace
