/* The held-out cells of a module scan: the share drawn from the observed cells alone, the first
 * replicate left with two distinct values per gene, the data file with the cells missing, and
 * the score, which for one held-out cell is exactly the log-likelihood the cell adds to the data
 * under the same model. */
#include "scan/holdout.h"

#include <cmath>
#include <set>
#include <string>

#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include "em/ipgen.h"
#include "tests/common/testutil.h"
#include "util/own.h"
#include "util/util.h"

namespace {

/* The data file text at path as a table. */
Own<Table> table_of(const TempDir &d, const std::string &name, const std::string &text)
{
    write_file(d.file(name), text);
    return Own<Table>(Table_read(d.file(name).c_str()));
}

TEST(ScanHoldoutDraw, TakesTheShareOfObservedCellsAndKeepsTwoDistinctValuesInTheFirstReplicate)
{
    TempDir d;
    /* g2 has only two distinct values in rep1 (1, 1, 2) and a missing cell; g3 is all NA in rep2 */
    const std::string text = "replicate\tr1\tr1\tr1\tr2\tr2\tr2\n"
                             "time\t1\t2\t3\t1\t2\t3\n"
                             "g1\t0.5\t-1.25\t2\t3\t4\t5\n"
                             "g2\t1\t1\t2\tNA\t0.75\t-3\n"
                             "g3\t7\t8\t9\tNA\tna\t\n"
                             "g4\t-1\t0\t1\t2\t3\t4\n";
    Own<Table> t = table_of(d, "data.txt", text);
    const int nobs = 24 - 4;
    for (double share : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(share);
        std::vector<ScanCell> a = ScanHoldout_draw(t.get(), share, 7), b = ScanHoldout_draw(t.get(), share, 7);
        ASSERT_EQ(a.size(), b.size());
        for (size_t k = 0; k < a.size(); k++) EXPECT_EQ(a[k].row * 100 + a[k].col, b[k].row * 100 + b[k].col);
        /* the draw takes round(share * 20) cells; giving back in the first replicate only lowers it */
        EXPECT_LE(a.size(), static_cast<size_t>(std::lround(share * nobs)));
        if (share < 0.2) {
            EXPECT_EQ(a.size(), static_cast<size_t>(std::lround(share * nobs)));
        }
        for (size_t k = 0; k < a.size(); k++) {
            const ScanCell &c = a[k];
            if (k > 0) {
                EXPECT_LT(a[k - 1].row * 100 + a[k - 1].col, c.row * 100 + c.col) << "file order";
            }
            EXPECT_EQ(TSdat_cell_is_missing(Table_get(t.get(), c.row, c.col)), FALSE);
            EXPECT_EQ(c.gene, c.row - 2);
            EXPECT_EQ(c.rep, c.col <= 3 ? 0 : 1);
            EXPECT_EQ(c.time, (c.col - 1) % 3 + 1);
            EXPECT_EQ(c.value, Table_get_double(t.get(), c.row, c.col));
        }
        for (int g = 0; g < 4; g++) {
            std::set<double> left;
            for (int j = 1; j <= 3; j++) {
                bool held = false;
                for (const ScanCell &c : a) held = held || (c.row == g + 2 && c.col == j);
                if (!held) left.insert(Table_get_double(t.get(), g + 2, j));
            }
            EXPECT_GE(left.size(), 2u) << "gene " << g + 1;
        }
    }
    std::vector<ScanCell> other = ScanHoldout_draw(t.get(), 0.5, 8), first = ScanHoldout_draw(t.get(), 0.5, 7);
    bool same = other.size() == first.size();
    for (size_t k = 0; same && k < first.size(); k++) same = other[k].row == first[k].row && other[k].col == first[k].col;
    EXPECT_FALSE(same) << "another seed draws other cells";
}

TEST(ScanHoldoutWriteData, TheDataReaderFindsExactlyTheHeldOutCellsMissing)
{
    TempDir d;
    Own<Table> t = table_of(d, "data.txt", small_data_text(30, 3));
    std::vector<ScanCell> cells = ScanHoldout_draw(t.get(), 0.2, 11);
    ASSERT_FALSE(cells.empty());
    {
        FILE *fp = fopen(d.file("held.txt").c_str(), "w");
        ScanHoldout_write_data(fp, t.get(), cells);
        fclose(fp);
    }
    Own<TSdatA> full(TSdatA_read(d.file("data.txt").c_str())), held(TSdatA_read(d.file("held.txt").c_str()));
    ASSERT_EQ(TSdatA_get_ntsd(held.get()), TSdatA_get_ntsd(full.get()));
    size_t q = 0, nmiss = 0;
    for (int m = 0; m < TSdatA_get_ntsd(full.get()); m++) {
        const TSdat *F = TSdatA_get(full.get(), m), *Hd = TSdatA_get(held.get(), m);
        ASSERT_EQ(TSdat_get_notp(Hd), TSdat_get_notp(F));
        for (int i = 0; i < TSdat_get_nobj(F); i++)
            for (int k = 0; k < TSdat_get_notp(F); k++) {
                bool missing = TSdat_is_missing(Hd, i, k) == TRUE;
                nmiss += missing;
                if (!missing) {
                    EXPECT_EQ(TSdat_get_elm2(Hd, i, k), TSdat_get_elm2(F, i, k));
                }
            }
    }
    for (const ScanCell &c : cells) {
        const TSdat *Hd = TSdatA_get(held.get(), c.rep);
        int k = TSdat_get_time_index(Hd, c.time);
        EXPECT_EQ(TSdat_is_missing(Hd, c.gene, k), TRUE);
        EXPECT_EQ(c.value, TSdat_get_elm2(TSdatA_get(full.get(), c.rep), c.gene, k));
        q++;
    }
    EXPECT_EQ(nmiss, q);
}

/* The log-likelihood of the data at path under a copy of mp (one E-step). */
double llh_of(const std::string &path, const MdlPrms *mp)
{
    Own<TSdatA> Ys(TSdatA_read(path.c_str()));
    MdlPrms *copy = MdlPrms_alloc(MdlPrms_get_nobj(mp), MdlPrms_get_sdim(mp));
    MdlPrms_memcpy(copy, mp);
    RepliOpts o{1, 0.0, FALSE, FALSE, FALSE, 0.0, FALSE};
    Own<Repli> r(Repli_new(Ys.get(), copy, &o));
    Repli_estimate(r.get());
    return Repli_get_cllh(r.get());
}

TEST(ScanHoldoutScore, OneCellScoresTheLogLikelihoodItAddsToTheData)
{
    TempDir d;
    Own<Table> t = table_of(d, "data.txt", small_data_text(25, 5));
    std::vector<ScanCell> all = ScanHoldout_draw(t.get(), 0.3, 2);
    ASSERT_GE(all.size(), 3u);
    /* cells in both replicates, at the ends of the series and inside */
    for (size_t pick : {size_t{0}, all.size() / 2, all.size() - 1}) {
        std::vector<ScanCell> one{all[pick]};
        FILE *fp = fopen(d.file("held.txt").c_str(), "w");
        ScanHoldout_write_data(fp, t.get(), one);
        fclose(fp);
        Own<TSdatA> held(TSdatA_read(d.file("held.txt").c_str()));
        IPgenOpts g{2, 0.0, 1.0, 0.1, 0.9, 0.0, 1.0};
        gsl_rng *rng = gsl_rng_alloc(gsl_rng_mt19937);
        gsl_rng_set(rng, 9);
        Own<IPgen> ipg(IPgen_new(&g, rng));
        RepliOpts o{30, 0.0, FALSE, FALSE, FALSE, 0.0, FALSE};
        Own<Repli> r(Repli_new(held.get(), IPgen_gen(ipg.get(), TSdatA_get(held.get(), 0)), &o));
        Repli_EM_algo(r.get());
        const double want = llh_of(d.file("data.txt"), Repli_get_mp(r.get())) - llh_of(d.file("held.txt"), Repli_get_mp(r.get()));
        EXPECT_NEAR(ScanHoldout_score(r.get(), one), want, 1e-9 * (1.0 + std::fabs(want)))
            << "gene " << one[0].gene << " replicate " << one[0].rep << " time " << one[0].time;
    }
}

} // namespace
