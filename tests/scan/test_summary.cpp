/* The rows of scan.tsv and the closing lines: the row line read back, the best values by the BIC
 * and by the held-out score over the rows that did not fail, and the warnings at the edges of the
 * range and for runs that did not converge; with folds, the mean and standard error of the fold
 * scores and the one-standard-error choice. */
#include "scan/summary.h"

#include <cfloat>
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
    ASSERT_EQ(ScanRow_parse(line, 0, FALSE, &b), TRUE);
    EXPECT_EQ(ScanRow_line(&b), line);
    EXPECT_EQ(ScanRow_parse("3\t30\tNA", 0, FALSE, &b), FALSE);
}

/* A cross-validated row: mean and standard error as given, the fold scores beside them. */
ScanRow fold_row(int sdim, double mean, double se, int converged = TRUE, int failed = FALSE)
{
    ScanRow r = row(sdim, 100.0 - sdim, mean, converged, failed);
    r.heldout_se = se;
    r.folds = {mean - se, mean + se};
    return r;
}

TEST(ScanRowLine, WithFoldsTheStandardErrorAndEveryFoldsScoreReadBack)
{
    ScanRow a = row(4, 99.5, NAN), b{};
    ScanRow_set_fold_scores(&a, {-0.1, -0.2, -0.3, -0.4, -0.5});
    EXPECT_NEAR(a.heldout, -0.3, 4 * DBL_EPSILON);
    EXPECT_NEAR(a.heldout_se, std::sqrt(0.1 / 4 / 5), 8 * DBL_EPSILON) << "the sample sd over the folds / sqrt(5)";
    std::string line = ScanRow_line(&a);
    char se[64];
    snprintf(se, sizeof se, "%.17g", a.heldout_se);
    EXPECT_EQ(line.substr(line.find("\tok\t")), "\tok\t" + std::string(se) +
                  "\t-0.10000000000000001\t-0.20000000000000001\t-0.29999999999999999\t-0.40000000000000002\t-0.5");
    ASSERT_EQ(ScanRow_parse(line, 5, TRUE, &b), TRUE);
    EXPECT_EQ(ScanRow_line(&b), line);
    EXPECT_EQ(b.heldout_converged, TRUE);
    EXPECT_EQ(ScanRow_parse(line, 4, TRUE, &b), FALSE) << "a line of five folds is not one of four";
    EXPECT_EQ(ScanRow_parse(line, 0, TRUE, &b), FALSE);
    EXPECT_EQ(ScanSummary_header(2), std::string(SCAN_SUMMARY_HEADER) + "\theldout_se\tfold_1\tfold_2");
    EXPECT_EQ(ScanSummary_header(0), SCAN_SUMMARY_HEADER);

    /* a fold without a score leaves the value without one */
    ScanRow c = row(4, 99.5, NAN);
    ScanRow_set_fold_scores(&c, {-0.1, NAN, -0.3});
    EXPECT_TRUE(std::isnan(c.heldout) && std::isnan(c.heldout_se));
    EXPECT_NE(ScanRow_line(&c).find("\tok\tNA\t-0.10000000000000001\tNA\t"), std::string::npos) << ScanRow_line(&c);
}

TEST(ScanSummaryChoose, TheSmallestSdimWithinOneStandardErrorOfTheBestMean)
{
    struct Case {
        const char *what;
        std::vector<ScanRow> rows;
        int best, chosen; /* indices */
    } cases[] = {
        {"a smaller value within the best's standard error",
         {fold_row(2, -0.5, 0.02), fold_row(3, -0.12, 0.05), fold_row(4, -0.10, 0.03), fold_row(5, -0.11, 0.01)}, 2, 1},
        {"exactly one standard error below is within", {fold_row(2, -0.25, 0.1), fold_row(3, -0.15, 0.1)}, 1, 0},
        {"none within: the best itself", {fold_row(2, -0.5, 0.02), fold_row(3, -0.2, 0.01), fold_row(4, -0.3, 0.5)}, 1,
         1},
        {"the standard error of the best counts, not the candidate's",
         {fold_row(2, -0.3, 1.0), fold_row(3, -0.1, 0.05)}, 1, 1},
        {"a failed or scoreless value is never chosen nor best",
         {fold_row(1, -0.1, 0.05, TRUE, TRUE), fold_row(2, 0.5, NAN), fold_row(3, -0.155, 0.1), fold_row(4, -0.15, 0.01)},
         3, 2},
        {"every value failed", {fold_row(2, -0.1, 0.1, TRUE, TRUE)}, -1, -1},
    };
    for (const Case &c : cases) {
        int best = -2;
        EXPECT_EQ(ScanSummary_choose(c.rows, &best), c.chosen) << c.what;
        EXPECT_EQ(best, c.best) << c.what;
    }
}

TEST(ScanSummaryReportFolds, TheBestTheWarningsAndLastTheChoiceWithItsReason)
{
    struct Case {
        std::vector<ScanRow> rows;
        std::string want;
    } cases[] = {
        {{fold_row(2, -0.5, 0.02), fold_row(3, -0.12, 0.05), fold_row(4, -0.10, 0.03), fold_row(5, -0.2, 0.01)},
         "Best sdim by the BIC: 5\nWarning: sdim 5, the best by the BIC, is the largest value scanned; the best may "
         "lie above it: scan a range that goes higher.\nBest sdim by the mean held-out log-likelihood: 4 (-0.1000 per "
         "cell, standard error 0.0300 over 5 folds)\nChosen sdim: 3 (the smallest sdim whose mean held-out "
         "log-likelihood, -0.1200 per cell, is within one standard error, 0.0300, of the best mean, -0.1000 at sdim "
         "4)\n"},
        {{fold_row(2, -0.5, 0.02), fold_row(3, -0.1, 0.01, FALSE), fold_row(4, NAN, NAN, TRUE, TRUE)},
         "Best sdim by the BIC: 3\nWarning: the best by the BIC, sdim 3, comes from a run that did not converge (see "
         "scan/sdim-3/bic.dat): raise nloop or loosen cond, then scan again.\nBest sdim by the mean held-out "
         "log-likelihood: 3 (-0.1000 per cell, standard error 0.0100 over 5 folds)\nWarning: the best by the mean held-out log-likelihood, sdim 3, comes from fits "
         "that did not all converge (see scan/sdim-3/fold-*/bic.dat): raise nloop or loosen cond, then scan "
         "again.\nWarning: sdim 4 has no held-out score (a fit failed numerically; see the lines above and "
         "scan/sdim-K/fold-*/starts.tsv) and is not chosen.\nWarning: the choice, sdim 3, rests on fits that did "
         "not all converge (see scan/sdim-3/fold-*/bic.dat): raise nloop or loosen cond, then scan again.\nChosen "
         "sdim: 3 (the best mean held-out log-likelihood, -0.1000 per cell; no smaller sdim comes within its "
         "standard error, 0.0100)\n"},
        {{fold_row(2, NAN, NAN, TRUE, TRUE)},
         "No best sdim by the BIC: every value failed.\nNo best sdim by the mean held-out log-likelihood: every "
         "value failed.\nWarning: sdim 2 has no held-out score (a fit failed numerically; see the lines above and "
         "scan/sdim-K/fold-*/starts.tsv) and is not chosen.\nChosen sdim: none (no value has a held-out score over "
         "every fold)\n"},
    };
    for (const Case &c : cases) {
        RunResult r = run_in_child([&] { ScanSummary_report_folds(stdout, c.rows, 5); });
        EXPECT_EQ(r.out, c.want);
    }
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
