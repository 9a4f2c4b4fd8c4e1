/*
 * Converts scan rows to the tab-separated lines of scan.tsv and back, scores the folds, and picks
 * and reports the best sdim. ScanSummary_header, ScanRow_line and ScanRow_parse share one column
 * order and must be changed together. ScanSummary_best takes the top row by one criterion, while
 * ScanSummary_choose looks for a smaller sdim that scores nearly as well; the report functions
 * print both and return how many warnings they gave. A missing number is NAN in memory and NA in
 * the text, and such a row is passed over when its score is needed.
 */
#include "scan/summary.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "util/util.h"

// Eleven columns, which ScanRow_parse reads by position as f[0] to f[10]; the fold columns can
// only follow them.
const char *const SCAN_SUMMARY_HEADER =
    "sdim\tnparams\tllh\tbic\theldout_llh\tmonotone\tconverged\tkept_start\titerations\tseconds\tstatus";

// Infinities become NA as well, so they read back as NAN.
static std::string scan_number(const char *fmt, double v)
{
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

static const char *scan_bool(int b) { return b == TRUE ? "TRUE" : "FALSE"; }

// With 3 folds the line gains heldout_se and fold_1 to fold_3, 15 columns in all.
std::string ScanSummary_header(int nfolds)
{
    REQUIRE(nfolds >= 0);
    std::string h = SCAN_SUMMARY_HEADER;
    if (nfolds > 0) h += "\theldout_se";
    for (int f = 1; f <= nfolds; f++) h += "\tfold_" + std::to_string(f);
    return h;
}

// Stores the mean of the fold scores and its standard error, the root of the sample variance over
// the number of folds. At least two folds are needed, because the variance divides by K - 1.
// Scores of -1.0, -1.2 and -1.4 give a mean of -1.2, squares summing to 0.08 and an error of
// sqrt(0.08 / 2 / 3), about 0.115.
void ScanRow_set_fold_scores(ScanRow *r, const std::vector<double> &folds)
{
    REQUIRE(r != nullptr);
    REQUIRE(folds.size() >= 2);
    r->folds = folds;
    const double K = static_cast<double>(folds.size());
    double sum = 0.0, ss = 0.0;
    for (double v : folds) sum += v;
    const double mean = sum / K;
    for (double v : folds) ss += (v - mean) * (v - mean);
    // One fold without a score makes the sum NAN and with it both results, so a value is never
    // scored on the folds that happened to succeed.
    const bool finite = std::isfinite(mean) && std::isfinite(ss);
    r->heldout = finite ? mean : NAN;
    r->heldout_se = finite ? std::sqrt(ss / (K - 1.0) / K) : NAN;
}

// Returns the line without its newline, which the callers add. Held-out scores are printed with 17
// significant digits, so that they read back as the same double; llh and BIC keep six decimals.
std::string ScanRow_line(const ScanRow *r)
{
    REQUIRE(r != nullptr);
    std::ostringstream o;
    o << r->sdim << '\t' << r->nparams << '\t' << scan_number("%f", r->llh) << '\t' << scan_number("%f", r->bic) << '\t'
      << scan_number("%.17g", r->heldout) << '\t' << scan_bool(r->monotone) << '\t' << scan_bool(r->converged) << '\t'
      << r->kept_start << '\t' << r->iterations << '\t' << scan_number("%.1f", r->seconds) << '\t'
      << (r->failed == TRUE ? "failed" : "ok");
    // The extra columns depend on the row's own folds, so a row printed under a fold header needs
    // as many scores as that header names.
    if (!r->folds.empty()) o << '\t' << scan_number("%.17g", r->heldout_se);
    for (double v : r->folds) o << '\t' << scan_number("%.17g", v);
    return o.str();
}

// heldout_converged comes from the caller because the text has no column for it. When FALSE is
// returned *r may already be partly overwritten, so its content counts only after TRUE.
int ScanRow_parse(const std::string &line, int nfolds, int heldout_converged, ScanRow *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(nfolds >= 0);
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) f.push_back(cell);
    // The count must match exactly: 11 without folds, 17 with 5 folds. A line written for another
    // number of folds is refused before *r is touched.
    if (f.size() != 11 + (nfolds > 0 ? 1 + static_cast<size_t>(nfolds) : 0)) return FALSE;
    auto num = [](const std::string &s) { return s == "NA" ? NAN : std::strtod(s.c_str(), nullptr); };
    r->sdim = std::atoi(f[0].c_str());
    r->nparams = std::atol(f[1].c_str());
    r->llh = num(f[2]);
    r->bic = num(f[3]);
    r->heldout = num(f[4]);
    r->heldout_converged = heldout_converged;
    r->monotone = f[5] == "TRUE" ? TRUE : FALSE;
    r->converged = f[6] == "TRUE" ? TRUE : FALSE;
    r->kept_start = std::atoi(f[7].c_str());
    r->iterations = std::atoi(f[8].c_str());
    r->seconds = num(f[9]);
    r->failed = f[10] == "failed" ? TRUE : FALSE;
    r->heldout_se = nfolds > 0 ? num(f[11]) : NAN;
    r->folds.clear();
    for (int k = 0; k < nfolds; k++) r->folds.push_back(num(f[12 + static_cast<size_t>(k)]));
    // atoi gives 0 for text that is not a number, so a header line is refused by the test on sdim.
    return r->sdim >= 1 && (f[10] == "ok" || f[10] == "failed") ? TRUE : FALSE;
}

void ScanSummary_print(FILE *fp, const std::vector<ScanRow> &rows, int nfolds)
{
    REQUIRE(fp != nullptr);
    fprintf(fp, "%s\n", ScanSummary_header(nfolds).c_str());
    for (const ScanRow &r : rows) fprintf(fp, "%s\n", ScanRow_line(&r).c_str());
}

// Returns an index into rows, not an sdim, or -1 when no row can be used.
int ScanSummary_best(const std::vector<ScanRow> &rows, int by_heldout)
{
    int best = -1;
    for (size_t k = 0; k < rows.size(); k++) {
        const ScanRow &r = rows[k];
        // The sign of the BIC is turned so that larger is better for both criteria.
        double v = by_heldout == TRUE ? r.heldout : -r.bic;
        if (r.failed == TRUE || !std::isfinite(v)) continue;
        double b = best < 0 ? 0.0 : (by_heldout == TRUE ? rows[static_cast<size_t>(best)].heldout : -rows[static_cast<size_t>(best)].bic);
        // Strictly greater, so a tie keeps the earlier row: BICs of 210, 200 and 200 give index 1.
        if (best < 0 || v > b) best = static_cast<int>(k);
    }
    return best;
}

/* The edge of the range: a warning when row k is the smallest or largest of several, what it is
 * the best or the choice by. */
static int scan_warn_edge(FILE *fp, const std::vector<ScanRow> &rows, size_t k, const char *role, const char *what)
{
    // Takes the first and last rows as the ends of the range, so rows must be in ascending sdim. A
    // single scanned value has no range to widen and gets no warning.
    if (rows.size() <= 1 || (k != 0 && k + 1 != rows.size())) return 0;
    fprintf(fp, "Warning: sdim %d, the %s by %s, is the %s value scanned; the best may lie %s it: "
                "scan a range that goes %s.\n",
            rows[k].sdim, role, what, k == 0 ? "smallest" : "largest", k == 0 ? "below" : "above",
            k == 0 ? "lower" : "higher");
    return 1;
}

/* The best by the BIC and, with heldout, by the held-out score (nfolds > 0: their mean over the
 * folds), each with its warnings. */
static int scan_report_best(FILE *fp, const std::vector<ScanRow> &rows, int heldout, int nfolds)
{
    int warnings = 0;
    // by serves as both loop counter and criterion: FALSE for the BIC, then TRUE for the held-out
    // score when it is wanted.
    for (int by = FALSE; by <= (heldout == TRUE ? TRUE : FALSE); by++) {
        const char *what = by != TRUE ? "the BIC"
                           : nfolds > 0 ? "the mean held-out log-likelihood"
                                        : "the held-out log-likelihood";
        int k = ScanSummary_best(rows, by);
        if (k < 0) {
            fprintf(fp, "No best sdim by %s: every value failed.\n", what);
            continue;
        }
        const ScanRow &r = rows[static_cast<size_t>(k)];
        if (by == TRUE && nfolds > 0)
            fprintf(fp, "Best sdim by %s: %d (%.4f per cell, standard error %.4f over %d folds)\n", what, r.sdim,
                    r.heldout, r.heldout_se, nfolds);
        else
            fprintf(fp, "Best sdim by %s: %d\n", what, r.sdim);
        warnings += scan_warn_edge(fp, rows, static_cast<size_t>(k), "best", what);
        // Each criterion rests on its own fits: the BIC on the full-data fit, the score on those
        // with cells held out. A value may have converged in one and not in the other.
        int conv = by == TRUE ? r.heldout_converged : r.converged;
        if (conv != TRUE && by == TRUE && nfolds > 0) {
            fprintf(fp, "Warning: the best by %s, sdim %d, comes from fits that did not all converge "
                        "(see scan/sdim-%d/fold-*/bic.dat): raise nloop or loosen cond, then scan again.\n",
                    what, r.sdim, r.sdim);
            warnings++;
        } else if (conv != TRUE) {
            fprintf(fp, "Warning: the best by %s, sdim %d, comes from a run that did not converge "
                        "(see scan/sdim-%d/%sbic.dat): raise nloop or loosen cond, then scan again.\n",
                    what, r.sdim, r.sdim, by == TRUE ? "holdout/" : "");
            warnings++;
        }
    }
    return warnings;
}

int ScanSummary_report(FILE *fp, const std::vector<ScanRow> &rows, int heldout)
{
    REQUIRE(fp != nullptr);
    return scan_report_best(fp, rows, heldout, 0);
}

// Finds the best mean, then returns the index of the smallest sdim whose mean is no more than the
// best's standard error below it. With means -1.30, -1.22 and -1.20 for sdim 2, 3 and 4 and an
// error of 0.05 at sdim 4, the limit is -1.25 and sdim 3 is chosen. Without a usable row both the
// result and *best are -1.
int ScanSummary_choose(const std::vector<ScanRow> &rows, int *best)
{
    REQUIRE(best != nullptr);
    auto usable = [](const ScanRow &r) {
        return r.failed != TRUE && std::isfinite(r.heldout) && std::isfinite(r.heldout_se);
    };
    *best = -1;
    for (size_t k = 0; k < rows.size(); k++)
        if (usable(rows[k]) && (*best < 0 || rows[k].heldout > rows[static_cast<size_t>(*best)].heldout))
            *best = static_cast<int>(k);
    if (*best < 0) return -1;
    const ScanRow &b = rows[static_cast<size_t>(*best)];
    // Starting from the best row means there is always a choice, even if no smaller sdim comes
    // near enough.
    int chosen = *best;
    // The margin is the best row's error, not the candidate's own. sdim values are compared
    // directly, so this pass does not depend on the order of rows.
    for (size_t k = 0; k < rows.size(); k++)
        if (usable(rows[k]) && rows[k].heldout >= b.heldout - b.heldout_se &&
            rows[k].sdim < rows[static_cast<size_t>(chosen)].sdim)
            chosen = static_cast<int>(k);
    return chosen;
}

int ScanSummary_report_folds(FILE *fp, const std::vector<ScanRow> &rows, int nfolds)
{
    REQUIRE(fp != nullptr);
    REQUIRE(nfolds >= 2);
    int warnings = scan_report_best(fp, rows, TRUE, nfolds);
    std::string missing;
    // The opposite of the usable test in ScanSummary_choose; the two must stay alike, or the
    // message would name other values than those passed over.
    for (const ScanRow &r : rows)
        if (r.failed == TRUE || !std::isfinite(r.heldout) || !std::isfinite(r.heldout_se))
            missing += (missing.empty() ? "" : ", ") + std::to_string(r.sdim);
    if (!missing.empty()) {
        fprintf(fp, "Warning: sdim %s %s no held-out score (a fit failed numerically; see the lines above and "
                    "scan/sdim-K/fold-*/starts.tsv) and %s not chosen.\n",
                missing.c_str(), missing.find(',') == std::string::npos ? "has" : "have",
                missing.find(',') == std::string::npos ? "is" : "are");
        warnings++;
    }
    int best = -1, k = ScanSummary_choose(rows, &best);
    if (k < 0) {
        fputs("Chosen sdim: none (no value has a held-out score over every fold)\n", fp);
        return warnings;
    }
    const ScanRow &c = rows[static_cast<size_t>(k)], &b = rows[static_cast<size_t>(best)];
    const char *what = "the one-standard-error rule";
    warnings += scan_warn_edge(fp, rows, static_cast<size_t>(k), "choice", what);
    // The choice can be a smaller sdim than the best one checked in scan_report_best, so the
    // convergence of its own fits is looked at here.
    if (c.heldout_converged != TRUE) {
        fprintf(fp, "Warning: the choice, sdim %d, rests on fits that did not all converge (see "
                    "scan/sdim-%d/fold-*/bic.dat): raise nloop or loosen cond, then scan again.\n",
                c.sdim, c.sdim);
        warnings++;
    }
    // Both messages quote the best row's standard error, since that is the margin
    // ScanSummary_choose applied.
    if (k == best)
        fprintf(fp, "Chosen sdim: %d (the best mean held-out log-likelihood, %.4f per cell; no smaller sdim "
                    "comes within its standard error, %.4f)\n",
                c.sdim, c.heldout, b.heldout_se);
    else
        fprintf(fp, "Chosen sdim: %d (the smallest sdim whose mean held-out log-likelihood, %.4f per cell, is "
                    "within one standard error, %.4f, of the best mean, %.4f at sdim %d)\n",
                c.sdim, c.heldout, b.heldout_se, b.heldout, b.sdim);
    return warnings;
}
