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
    s.init = 0;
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
    /* A named row that the writer left out (accel or init 0): written with its comment after the
     * others, a row before it that was left out too written as 0, so that each stays in its line. */
    int last = nline - 1;
    for (int row = nline; row < SET_NROWS; row++)
        if (raw.count(EMset_rows[row].name) != 0) last = row;
    for (int row = nline; row <= last; row++) {
        const auto r = raw.find(EMset_rows[row].name);
        out += (r != raw.end() ? r->second : std::string("0")) + "\t" + EMset_rows[row].comment + "\n";
    }
    return out;
}
