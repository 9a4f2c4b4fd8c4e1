#include "scan/summary.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "util/util.h"

const char *const SCAN_SUMMARY_HEADER =
    "sdim\tnparams\tllh\tbic\theldout_llh\tmonotone\tconverged\tkept_start\titerations\tseconds\tstatus";

static std::string scan_number(const char *fmt, double v)
{
    if (!std::isfinite(v)) return "NA";
    char buf[64];
    snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

static const char *scan_bool(int b) { return b == TRUE ? "TRUE" : "FALSE"; }

std::string ScanRow_line(const ScanRow *r)
{
    REQUIRE(r != nullptr);
    std::ostringstream o;
    o << r->sdim << '\t' << r->nparams << '\t' << scan_number("%f", r->llh) << '\t' << scan_number("%f", r->bic) << '\t'
      << scan_number("%.17g", r->heldout) << '\t' << scan_bool(r->monotone) << '\t' << scan_bool(r->converged) << '\t'
      << r->kept_start << '\t' << r->iterations << '\t' << scan_number("%.1f", r->seconds) << '\t'
      << (r->failed == TRUE ? "failed" : "ok");
    return o.str();
}

int ScanRow_parse(const std::string &line, int heldout_converged, ScanRow *r)
{
    REQUIRE(r != nullptr);
    std::vector<std::string> f;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, '\t');) f.push_back(cell);
    if (f.size() != 11) return FALSE;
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
    return r->sdim >= 1 && (f[10] == "ok" || f[10] == "failed") ? TRUE : FALSE;
}

void ScanSummary_print(FILE *fp, const std::vector<ScanRow> &rows)
{
    REQUIRE(fp != nullptr);
    fprintf(fp, "%s\n", SCAN_SUMMARY_HEADER);
    for (const ScanRow &r : rows) fprintf(fp, "%s\n", ScanRow_line(&r).c_str());
}

int ScanSummary_best(const std::vector<ScanRow> &rows, int by_heldout)
{
    int best = -1;
    for (size_t k = 0; k < rows.size(); k++) {
        const ScanRow &r = rows[k];
        double v = by_heldout == TRUE ? r.heldout : -r.bic;
        if (r.failed == TRUE || !std::isfinite(v)) continue;
        double b = best < 0 ? 0.0 : (by_heldout == TRUE ? rows[static_cast<size_t>(best)].heldout : -rows[static_cast<size_t>(best)].bic);
        if (best < 0 || v > b) best = static_cast<int>(k);
    }
    return best;
}

int ScanSummary_report(FILE *fp, const std::vector<ScanRow> &rows, int heldout)
{
    REQUIRE(fp != nullptr);
    int warnings = 0;
    for (int by = FALSE; by <= (heldout == TRUE ? TRUE : FALSE); by++) {
        const char *what = by == TRUE ? "the held-out log-likelihood" : "the BIC";
        int k = ScanSummary_best(rows, by);
        if (k < 0) {
            fprintf(fp, "No best sdim by %s: every value failed.\n", what);
            continue;
        }
        const ScanRow &r = rows[static_cast<size_t>(k)];
        fprintf(fp, "Best sdim by %s: %d\n", what, r.sdim);
        if (rows.size() > 1 && (k == 0 || k + 1 == static_cast<int>(rows.size()))) {
            fprintf(fp, "Warning: sdim %d, the best by %s, is the %s value scanned; the best may lie %s it: "
                        "scan a range that goes %s.\n",
                    r.sdim, what, k == 0 ? "smallest" : "largest", k == 0 ? "below" : "above",
                    k == 0 ? "lower" : "higher");
            warnings++;
        }
        int conv = by == TRUE ? r.heldout_converged : r.converged;
        if (conv != TRUE) {
            fprintf(fp, "Warning: the best by %s, sdim %d, comes from a run that did not converge "
                        "(see scan/sdim-%d/%sbic.dat): raise nloop or loosen cond, then scan again.\n",
                    what, r.sdim, r.sdim, by == TRUE ? "holdout/" : "");
            warnings++;
        }
    }
    return warnings;
}
