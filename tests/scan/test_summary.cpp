/* The rows of scan.tsv and the closing lines: the row line read back, the best values by the BIC
 * and by the held-out score over the rows that did not fail, and the warnings at the edges of the
 * range and for runs that did not converge. */
#include "scan/summary.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/common/testutil.h"
#include "util/util.h"

namespace {

ScanRow row(int sdim, double bic, double heldout, int converged = TRUE, int failed = FALSE)
{
    ScanRow r{};
    r.sdim = sdim;
    r.nparams = 10L * sdim;
    r.llh = -bic / 2;
    r.bic = bic;
    r.heldout = heldout;
    r.heldout_converged = converged;
    r.monotone = TRUE;
    r.converged = converged;
    r.kept_start = 2;
    r.iterations = 100 + sdim;
    r.seconds = 1.25;
    r.failed = failed;
    return r;
}

std::string report(const std::vector<ScanRow> &rows, int heldout)
{
    RunResult r = run_in_child([&] { ScanSummary_report(stdout, rows, heldout); });
    return r.out;
}

TEST(ScanRowLine, ReadsBackWithNotANumberAsNA)
{
    ScanRow a = row(3, 1234.5, NAN, FALSE, TRUE), b{};
    a.llh = -INFINITY;
    std::string line = ScanRow_line(&a);
    EXPECT_EQ(line, "3\t30\tNA\t1234.500000\tNA\tTRUE\tFALSE\t2\t103\t1.2\tfailed");
    ASSERT_EQ(ScanRow_parse(line, FALSE, &b), TRUE);
    EXPECT_EQ(ScanRow_line(&b), line);
    EXPECT_EQ(ScanRow_parse("3\t30\tNA", FALSE, &b), FALSE);
}

TEST(ScanSummaryBest, LeastBicAndLargestHeldOutScoreAmongRowsThatDidNotFail)
{
    std::vector<ScanRow> rows = {row(2, 50, -0.9), row(3, 20, -0.2), row(4, 10, -0.4, TRUE, TRUE), row(5, 20, -0.2),
                                 row(6, 30, NAN)};
    EXPECT_EQ(ScanSummary_best(rows, FALSE), 1) << "the failed row's BIC is not a candidate; a tie keeps the first";
    EXPECT_EQ(ScanSummary_best(rows, TRUE), 1);
    for (ScanRow &r : rows) r.failed = TRUE;
    EXPECT_EQ(ScanSummary_best(rows, FALSE), -1);
}

TEST(ScanSummaryReport, NamesTheBestAndWarnsAtTheEdgesAndForRunsThatDidNotConverge)
{
    struct Case {
        std::vector<ScanRow> rows;
        int heldout;
        std::string want;
    } cases[] = {
        {{row(2, 50, -0.9), row(3, 20, -0.2), row(4, 30, -0.5)}, TRUE,
         "Best sdim by the BIC: 3\nBest sdim by the held-out log-likelihood: 3\n"},
        {{row(2, 50, -0.9), row(3, 20, -0.2), row(4, 10, -0.5)}, FALSE,
         "Best sdim by the BIC: 4\nWarning: sdim 4, the best by the BIC, is the largest value scanned; the best may "
         "lie above it: scan a range that goes higher.\n"},
        {{row(2, 5, -0.1), row(3, 20, -0.2, FALSE)}, TRUE,
         "Best sdim by the BIC: 2\nWarning: sdim 2, the best by the BIC, is the smallest value scanned; the best may "
         "lie below it: scan a range that goes lower.\nBest sdim by the held-out log-likelihood: 2\nWarning: sdim 2, "
         "the best by the held-out log-likelihood, is the smallest value scanned; the best may lie below it: scan a "
         "range that goes lower.\n"},
        {{row(4, 5, -0.1, FALSE)}, FALSE,
         "Best sdim by the BIC: 4\nWarning: the best by the BIC, sdim 4, comes from a run that did not converge (see "
         "scan/sdim-4/bic.dat): raise nloop or loosen cond, then scan again.\n"},
        {{row(4, 5, -0.1, TRUE, TRUE)}, TRUE,
         "No best sdim by the BIC: every value failed.\nNo best sdim by the held-out log-likelihood: every value "
         "failed.\n"},
    };
    for (const Case &c : cases) EXPECT_EQ(report(c.rows, c.heldout), c.want);
}

} // namespace
