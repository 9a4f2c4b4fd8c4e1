#include "scan/values.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "util/util.h"

/* A whole number of at most 9 digits, no sign, from text[p..q). */
static bool scan_whole(const std::string &text, size_t p, size_t q, int *v)
{
    if (q <= p || q - p > 9) return false;
    for (size_t k = p; k < q; k++)
        if (text[k] < '0' || text[k] > '9') return false;
    *v = std::atoi(text.substr(p, q - p).c_str());
    return true;
}

int ScanValues_parse(const std::vector<std::string> &args, std::vector<int> *vals, std::string *why)
{
    REQUIRE(vals != nullptr && why != nullptr);
    vals->clear();
    if (args.empty()) {
        *why = "no value of sdim given: name the numbers of modules to fit, e.g. 2-8 10 12";
        return FALSE;
    }
    for (const std::string &a : args) {
        size_t dash = a.find('-');
        int lo = 0, hi = 0;
        bool ok = dash == std::string::npos ? scan_whole(a, 0, a.size(), &lo) && (hi = lo, true)
                                            : scan_whole(a, 0, dash, &lo) && scan_whole(a, dash + 1, a.size(), &hi);
        if (!ok || lo > hi) {
            *why = "\"" + a + "\" is not a number of modules or a range of them (give e.g. 4 or 2-8)";
            return FALSE;
        }
        if (hi - lo >= SCAN_VALUES_MAX) {
            *why = "\"" + a + "\" holds more values than a scan fits";
            return FALSE;
        }
        for (int v = lo; v <= hi; v++) vals->push_back(v);
    }
    std::sort(vals->begin(), vals->end());
    vals->erase(std::unique(vals->begin(), vals->end()), vals->end());
    return TRUE;
}
