#include "tests/common/settings_text.h"

#include <gtest/gtest.h>

EMset test_settings(int sdim, int nstart, int nloop, int base)
{
    EMset s = EMset_example();
    s.sdim = sdim;
    s.nstart = nstart;
    s.nloop = nloop;
    s.base = base;
    s.accel = 0;
    return s;
}

std::string settings_text(const EMset &s, const std::map<std::string, std::string> &raw)
{
    const std::string text = EMset_text(&s);
    std::string out;
    size_t at = 0;
    int row = 0;
    for (; at < text.size(); row++) {
        const size_t end = text.find('\n', at), tab = text.find('\t', at);
        const auto r = raw.find(EMset_rows[row].name);
        out += r == raw.end() ? text.substr(at, tab - at) : r->second;
        out += text.substr(tab, end + 1 - tab);
        at = end + 1;
    }
    /* A named row that the writer left out (accel 0): written after the others with its comment. */
    for (; row < SET_NROWS; row++) {
        const auto r = raw.find(EMset_rows[row].name);
        if (r != raw.end()) out += r->second + "\t" + EMset_rows[row].comment + "\n";
    }
    for (const auto &kv : raw) EXPECT_GE(EMset_find_row(kv.first.c_str()), 0) << "no setting " << kv.first;
    return out;
}
