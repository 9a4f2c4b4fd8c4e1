#include "em/ipgen.h"

#include <cmath>
#include <string>
#include <vector>

#include <gsl/gsl_randist.h>
#include <gtest/gtest.h>

#include "numeric/gsl_myrand.h"
#include "util/own.h"
#include "tests/common/testutil.h"

namespace {

using TSdatPtr = Own<TSdat>;
using TSdatAPtr = Own<TSdatA>;
using IPgenPtr = Own<IPgen>;
using MdlPrmsPtr = Own<MdlPrms>;
using RngPtr = Own<gsl_rng>;

const unsigned long kSeed = 4271;

/* The values the tests draw with (K = 3). */
IPgenOpts opts()
{
    IPgenOpts o;
    o.sdim = 3;
    o.meanH = 0.137;
    o.sdH = 0.83;
    o.lowF = 0.21;
    o.uppF = 0.87;
    o.mu0 = 0.45;
    o.sd0 = 1.7;
    return o;
}

gsl_rng *mt_rng(unsigned long seed)
{
    gsl_rng *r = gsl_rng_alloc(gsl_rng_mt19937);
    gsl_rng_set(r, seed);
    return r;
}

/* A replicate on the grid 1..ntp with columns (object values) at the given times. */
TSdatPtr replicate(const std::vector<std::vector<double>> &cols, const std::vector<int> &times,
                   int ntp)
{
    int notp = static_cast<int>(cols.size()), nobj = static_cast<int>(cols[0].size());
    TSdatPtr Y(TSdat_new(nobj, notp, ntp));
    for (int n = 0; n < ntp; n++) Y->itimes[n] = -1;
    for (int k = 0; k < notp; k++) {
        Y->times[k] = times[static_cast<size_t>(k)];
        Y->itimes[Y->times[k] - 1] = k;
        for (int i = 0; i < nobj; i++)
            gsl_vector_set(Y->dat[k], static_cast<size_t>(i), cols[static_cast<size_t>(k)][static_cast<size_t>(i)]);
    }
    return Y;
}

/* Five objects in four columns (times 1, 2, 4, 6 of a grid of 6); object 3 is constant. */
TSdatPtr sample_replicate()
{
    return replicate({{0.512, -1.283, 2.907, 0.1, 4.415},
                      {0.377, -0.994, 3.561, 0.1, 3.902},
                      {0.861, -1.702, 2.118, 0.1, 5.237},
                      {0.249, -1.145, 3.034, 0.1, 4.688}},
                     {1, 2, 4, 6}, 6);
}

/* Two-pass population variance of object i, written independently of the generator. */
double two_pass_var(const TSdat *Y, int i)
{
    int n = Y->notp;
    double m = 0.0, v = 0.0;
    for (int k = 0; k < n; k++) m += gsl_vector_get(Y->dat[k], static_cast<size_t>(i));
    m /= n;
    for (int k = 0; k < n; k++) {
        double e = gsl_vector_get(Y->dat[k], static_cast<size_t>(i)) - m;
        v += e * e;
    }
    return v / n;
}

void expect_same_mdlprms(const MdlPrms *a, const MdlPrms *b)
{
    EXPECT_TRUE(gsl_vector_equal(a->inie, b->inie));
    EXPECT_TRUE(gsl_matrix_equal(a->iniv, b->iniv));
    EXPECT_TRUE(gsl_matrix_equal(a->obsm, b->obsm));
    EXPECT_TRUE(gsl_matrix_equal(a->sysm, b->sysm));
    EXPECT_TRUE(gsl_vector_equal(a->obsn, b->obsn));
    EXPECT_TRUE(gsl_vector_equal(a->sysn, b->sysn));
}

/* The fixed parts of a draw: mu0 1, sd0^2 I, Q = I. */
void expect_fixed_parts(const MdlPrms *mp, double mu0, double sd0)
{
    int K = MdlPrms_get_sdim(mp);
    for (int i = 0; i < K; i++) {
        EXPECT_EQ(gsl_vector_get(mp->inie, i), mu0);
        EXPECT_EQ(gsl_vector_get(mp->sysn, i), 1.0);
        for (int j = 0; j < K; j++) EXPECT_EQ(gsl_matrix_get(mp->iniv, i, j), i == j ? sd0 * sd0 : 0.0);
    }
}

}  // namespace

TEST(IPgenGen, GeneratorsFromSameIndexDrawSameStarts)
{
    const IPgenOpts o = opts();
    Own<MyrngT> mr(MyrngT_new(4271));
    IPgenPtr a(IPgen_new(&o, MyrngT_make_generator(1, mr.get())));
    IPgenPtr b(IPgen_new(&o, MyrngT_make_generator(1, mr.get())));
    TSdatPtr Y = sample_replicate();
    for (int round = 0; round < 2; round++) {
        MdlPrmsPtr pa(IPgen_gen(a.get(), Y.get())), pb(IPgen_gen(b.get(), Y.get()));
        expect_same_mdlprms(pa.get(), pb.get());
        IPgen_regen(pa.get(), a.get(), Y.get());
        IPgen_regen(pb.get(), b.get(), Y.get());
        expect_same_mdlprms(pa.get(), pb.get());
    }
}

/* gen, gen, regen redrawn from a fresh generator with the same seed, element by element:
 * the N x K normals of H row by row, then the K uniforms of F, in each of the three draws. */
TEST(IPgenGen, ConsumesDrawsInOrderAcrossGenGenRegen)
{
    const IPgenOpts o = opts();
    IPgenPtr g(IPgen_new(&o, mt_rng(kSeed)));
    TSdatPtr Y = sample_replicate();
    const int N = 5, K = 3;
    const double meanH = 0.137, sdH = 0.83, lowF = 0.21, uppF = 0.87;
    MdlPrmsPtr first(IPgen_gen(g.get(), Y.get()));
    MdlPrmsPtr second(IPgen_gen(g.get(), Y.get()));
    MdlPrmsPtr kept(MdlPrms_alloc(N, K));
    MdlPrms_memcpy(kept.get(), first.get());
    /* Leave junk where regen must clear it. */
    gsl_matrix_set_all(first->iniv, -3.25);
    gsl_matrix_set_all(first->sysm, 9.5);
    gsl_vector_set_all(first->obsn, -1.0);
    gsl_vector_set_all(first->inie, 8.0);
    gsl_vector_set_all(first->sysn, 0.3);
    IPgen_regen(first.get(), g.get(), Y.get());

    RngPtr r(mt_rng(kSeed));
    std::vector<double> v(N);
    for (int i = 0; i < N; i++) v[i] = two_pass_var(Y.get(), i);
    struct Draw {
        const MdlPrms *mp;
        bool regen;
    };
    for (const Draw &dr : {Draw{kept.get(), false}, Draw{second.get(), false}, Draw{first.get(), true}}) {
        std::vector<double> H, F;
        for (int i = 0; i < N; i++)
            for (int j = 0; j < K; j++)
                H.push_back(meanH + gsl_ran_gaussian(r.get(), dr.regen ? sdH : std::sqrt(v[i] / K)));
        for (int j = 0; j < K; j++) F.push_back(gsl_ran_flat(r.get(), lowF, uppF));
        for (int i = 0; i < N; i++) {
            EXPECT_NEAR(gsl_vector_get(dr.mp->obsn, i), v[i], 1e-14 * (1.0 + v[i])) << i;
            for (int j = 0; j < K; j++)
                EXPECT_NEAR(gsl_matrix_get(dr.mp->obsm, i, j), H[i * K + j], 1e-13) << i << "," << j;
        }
        for (int i = 0; i < K; i++)
            for (int j = 0; j < K; j++)
                EXPECT_EQ(gsl_matrix_get(dr.mp->sysm, i, j), i == j ? F[i] : 0.0) << i << "," << j;
        expect_fixed_parts(dr.mp, 0.45, 1.7);
    }
    /* Object 3 is constant: R = 0 and, in gen, an H row of exactly meanH. */
    EXPECT_EQ(gsl_vector_get(second->obsn, 3), 0.0);
    for (int j = 0; j < K; j++) EXPECT_EQ(gsl_matrix_get(second->obsm, 3, j), meanH);
}

TEST(IPgenGen, EqualBoundsFillDiagonalAndStillConsumeDraws)
{
    IPgenOpts oe = opts();
    oe.lowF = oe.uppF = 0.7;
    const IPgenOpts ow = opts();
    IPgenPtr eq(IPgen_new(&oe, mt_rng(kSeed)));
    IPgenPtr wide(IPgen_new(&ow, mt_rng(kSeed)));
    TSdatPtr Y = sample_replicate();
    MdlPrmsPtr a1(IPgen_gen(eq.get(), Y.get())), b1(IPgen_gen(wide.get(), Y.get()));
    for (int i = 0; i < 3; i++) EXPECT_EQ(gsl_matrix_get(a1->sysm, i, i), 0.7);
    MdlPrmsPtr a2(IPgen_gen(eq.get(), Y.get())), b2(IPgen_gen(wide.get(), Y.get()));
    EXPECT_TRUE(gsl_matrix_equal(a2->obsm, b2->obsm));
}

TEST(IPgenRegen, ZeroSdHGivesMeanHAndNegativeSd0ItsSquare)
{
    IPgenOpts o = opts();
    o.sdH = 0.0;
    o.sd0 = -2.385;
    IPgenPtr g(IPgen_new(&o, mt_rng(kSeed)));
    TSdatPtr Y = sample_replicate();
    MdlPrmsPtr mp(IPgen_gen(g.get(), Y.get()));
    expect_fixed_parts(mp.get(), 0.45, 2.385);
    IPgen_regen(mp.get(), g.get(), Y.get());
    for (int i = 0; i < 5; i++)
        for (int j = 0; j < 3; j++) EXPECT_EQ(gsl_matrix_get(mp->obsm, i, j), 0.137);
    expect_fixed_parts(mp.get(), 0.45, 2.385);
}

TEST(IPgenGen, SingleColumnGivesZeroNoiseAndMeanH)
{
    const IPgenOpts o = opts();
    IPgenPtr g(IPgen_new(&o, mt_rng(kSeed)));
    TSdatPtr Y = replicate({{0.512, -1.283, 2.907}}, {2}, 4);
    MdlPrmsPtr mp(IPgen_gen(g.get(), Y.get()));
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(gsl_vector_get(mp->obsn, i), 0.0);
        for (int j = 0; j < 3; j++) EXPECT_EQ(gsl_matrix_get(mp->obsm, i, j), 0.137);
    }
}

TEST(IPgenCalcDataVar, ConstantValuesGiveExactZero)
{
    /* 0.1 and 1.1 repeated: the one-pass formula alone would leave a rounding residue. */
    TSdatPtr Y = replicate({{0.1, 1.1, 0.3}, {0.1, 1.1, 0.3}, {0.1, 1.1, 0.3}, {0.1, 1.1, 0.3},
                            {0.1, 1.1, 0.3}, {0.1, 1.1, 0.3}, {0.1, 1.1, 0.3}},
                           {1, 2, 3, 4, 5, 6, 7}, 7);
    Own<Gvec> v(gsl_vector_alloc(3));
    gsl_vector_set_all(v.get(), 5.0);
    IPgen_calc_data_var(v.get(), Y.get());
    for (int i = 0; i < 3; i++) EXPECT_EQ(gsl_vector_get(v.get(), i), 0.0) << i;
}

TEST(IPgenNewDeathTest, BadValuesStopBeforeAnyDraw)
{
    struct Case {
        double sdH, lowF;
        const char *message;
    };
    const Case cases[] = {{-0.5, 0.21, "sdH >= 0"}, {std::nan(""), 0.21, "sdH >= 0"}, {0.83, 0.9, "lowF <= o->uppF"}};
    for (const Case &c : cases) {
        IPgenOpts o = opts();
        o.sdH = c.sdH;
        o.lowF = c.lowF;
        EXPECT_EXIT(IPgen_new(&o, mt_rng(kSeed)), testing::ExitedWithCode(1),
                    std::string("precondition failed: o->") + c.message)
            << c.sdH << " " << c.lowF;
    }
}

TEST(IPgenGenDeathTest, SdimBelowOneFailsAtFirstDraw)
{
    for (int sdim : {0, -2}) {
        IPgenOpts o = opts();
        o.sdim = sdim;
        IPgenPtr g(IPgen_new(&o, mt_rng(kSeed)));
        TSdatPtr Y = sample_replicate();
        EXPECT_EXIT(IPgen_gen(g.get(), Y.get()), testing::ExitedWithCode(1),
                    "precondition failed: ipg->sdim >= 1")
            << sdim;
    }
}

TEST(IPgenRegenDeathTest, ParameterSetOfOtherShapeFails)
{
    const IPgenOpts o = opts();
    IPgenPtr g(IPgen_new(&o, mt_rng(kSeed)));
    TSdatPtr Y = sample_replicate();
    MdlPrmsPtr rows(MdlPrms_alloc(4, 3)), states(MdlPrms_alloc(5, 2));
    EXPECT_EXIT(IPgen_regen(rows.get(), g.get(), Y.get()), testing::ExitedWithCode(1),
                "precondition failed: MdlPrms_get_nobj\\(mp\\) == TSdat_get_nobj\\(Y\\)");
    EXPECT_EXIT(IPgen_regen(states.get(), g.get(), Y.get()), testing::ExitedWithCode(1),
                "precondition failed: MdlPrms_get_sdim\\(mp\\) == IPgen_get_sdim\\(ipg\\)");
}

/* The data check before the first draw: only the first replicate counts. */
class IPgenCheckDataVarDeathTest : public testing::Test {
protected:
    TSdatAPtr read(const std::string &bytes)
    {
        write_file(dir.file("data.txt"), bytes);
        return TSdatAPtr(TSdatA_read(dir.file("data.txt").c_str()));
    }
    TempDir dir;
};

TEST_F(IPgenCheckDataVarDeathTest, NamesFirstConstantObjectAndCount)
{
    TSdatAPtr Ys = read("r\ta\ta\ta\tb\tb\n"
                        "t\t1\t2\t3\t1\t2\n"
                        "g1\t0.5\t0.7\t1.1\t0.4\t0.9\n"
                        "g2\t2.25\t2.25\t2.25\t0.3\t0.8\n"
                        "g3\t-0.2\t0\t0.3\t-0.1\t0.2\n"
                        "g4\t0.1\t0.1\t0.1\t0.6\t0.2\n");
    EXPECT_EXIT(IPgen_check_data_var(Ys.get(), "data.txt"), testing::ExitedWithCode(1),
                "^Data file \"data.txt\", object \"g2\": its values do not vary in the first replicate \\(2 of 4 objects "
                "do not vary there\\); its initial observation noise variance would be 0\\.\n$");
}

TEST_F(IPgenCheckDataVarDeathTest, SingleColumnFirstReplicateStops)
{
    TSdatAPtr Ys = read("r\ta\tb\tb\n"
                        "t\t1\t1\t2\n"
                        "g1\t0.5\t0.4\t0.9\n"
                        "g2\t2.25\t0.3\t0.8\n");
    EXPECT_EXIT(IPgen_check_data_var(Ys.get(), "data.txt"), testing::ExitedWithCode(1),
                "^Data file \"data.txt\", object \"g1\": its values do not vary in the first replicate \\(2 of 2 objects "
                "do not vary there, which has a single column\\)");
}

TEST_F(IPgenCheckDataVarDeathTest, ConstantOnlyInLaterReplicatePasses)
{
    TSdatAPtr Ys = read("r\ta\ta\tb\tb\n"
                        "t\t1\t2\t1\t2\n"
                        "g1\t0.5\t0.7\t0.4\t0.4\n"
                        "g2\t2.25\t2.5\t0.3\t0.3\n");
    EXPECT_EXIT(
        {
            IPgen_check_data_var(Ys.get(), "data.txt");
            exit(0);
        },
        testing::ExitedWithCode(0), "");
}
