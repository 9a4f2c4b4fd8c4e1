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
    std::string out = EMset_text(&s);
    int nline = 0;
    for (char ch : out) nline += ch == '\n';
    for (const auto &kv : raw) {
        const int row = EMset_find_row(kv.first.c_str());
        EXPECT_GE(row, 0) << "no setting " << kv.first;
        if (0 <= row && row < nline) out = EMset_text_with_value(out, row, kv.second);
    }
    /* A named row that the writer left out (accel 0): written after the others with its comment. */
    for (int row = nline; row < SET_NROWS; row++) {
        const auto r = raw.find(EMset_rows[row].name);
        if (r != raw.end()) out += r->second + "\t" + EMset_rows[row].comment + "\n";
    }
    return out;
}
