/* The pieces of KORVEL-PREP: the natural order of replicate labels and the two table readers. */
#include "prep/prep.h"

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(PrepNaturalLess, NumbersInLabelsCompareAsNumbers)
{
    struct Case {
        const char *a, *b;
        bool less;
    } cases[] = {{"rep2", "rep10", true}, {"rep10", "rep2", false}, {"rep02", "rep2", true}, {"A", "B", true},
                 {"r1b", "r1a", false},   {"x9y", "x10y", true},    {"rep", "rep1", true},   {"rep1", "rep1", false}};
    for (const Case &c : cases) EXPECT_EQ(Prep_natural_less(c.a, c.b), c.less) << c.a << " < " << c.b;
}

TEST(PrepReadTable, TabsOrCommasWithQuotesAndLineEndings)
{
    struct Case {
        std::string text;
        char sep;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"g\ta\tb\r\nx\t1\t\n", '\t', {{"g", "a", "b"}, {"x", "1", ""}}},
        {"\xEF\xBB\xBFg,a,b\nx,\"1,5\",\"say \"\"hi\"\"\"\n\n", ',', {{"g", "a", "b"}, {"x", "1,5", "say \"hi\""}}},
        {"one\ntwo\n", '\t', {{"one"}, {"two"}}},
        /* R's write.table: every name in quotes, in a tab-separated file */
        {"\"g\"\t\"A 1\"\t\"b\"\n\"x\"\t1.5\tNA\n", '\t', {{"g", "A 1", "b"}, {"x", "1.5", "NA"}}},
        /* a quoted line break, CR LF line ends, spaces around cells */
        {"g , a\r\nx, \"two\nlines\" \r\ny,2\r\n", ',', {{"g", "a"}, {"x", "two\nlines"}, {"y", "2"}}},
    };
    for (const Case &c : cases) {
        PrepTable t;
        std::string why;
        ASSERT_EQ(Prep_read_table(c.text, &t, &why), 1) << why;
        EXPECT_EQ(t.sep, c.sep);
        EXPECT_EQ(t.rows, c.rows);
    }
    PrepTable t;
    std::string why;
    EXPECT_EQ(Prep_read_table("g,a\nx,\"open\n", &t, &why), 0);
    EXPECT_EQ(why, "line 2 opens a quote it does not close");
    EXPECT_EQ(Prep_read_table("g\ta\n\nx\t1\n", &t, &why), 0);
    EXPECT_EQ(why, "line 2 is empty");
    /* lines are counted in the text, a quoted line break included */
    EXPECT_EQ(Prep_read_table("g,a\nx,\"1\n2\"\r\n\r\ny,3\n", &t, &why), 0);
    EXPECT_EQ(why, "line 4 is empty");
    EXPECT_EQ(Prep_read_table("g,a\nx,1\ny,ab\"c\n", &t, &why), 0);
    EXPECT_EQ(why.rfind("line 3 has a double quote inside a cell that is not in quotes", 0), 0u) << why;
    EXPECT_EQ(Prep_read_table("g\ta\n\"x\"y\t1\n", &t, &why), 0);
    EXPECT_EQ(why.rfind("line 2 has a double quote", 0), 0u) << why;
}

/* Text that is not UTF-8: UTF-16 by its byte-order mark or by NUL bytes in every second place of
 * its first characters; any other NUL byte by its line (a quoted line break counts), zero bytes
 * throughout included. */
TEST(PrepReadTable, RefusesUtf16AndNulBytesBeforeCuttingCells)
{
    using S = std::string;
    const S nul = " holds a NUL byte; save the file as plain text (ASCII or UTF-8)";
    const S le = "it looks like UTF-16 LE text (every second byte is a NUL byte); save it as UTF-8";
    const S be = "it looks like UTF-16 BE text (every second byte is a NUL byte); save it as UTF-8";
    const std::vector<std::pair<S, S>> cases = {
        {S("\xFF\xFE", 2), "it is UTF-16 LE text (it starts with that byte-order mark); save it as UTF-8"},
        {S("\xFE\xFFg,a\n"), "it is UTF-16 BE text (it starts with that byte-order mark); save it as UTF-8"},
        {S("g\0,\0a\0\n\0", 8), le},
        {S("\0g\0,\0a\0\n", 8), be},
        {S("g\0,\0\xE4\x8C\x80\0", 8), le}, /* a character of neither byte zero among them */
        {S("a\0", 2), "line 1" + nul},
        {S(4096, '\0'), "line 1" + nul},
        {S("\xEF\xBB\xBF" "g,a\nx,\"1\n2\"\ny,3\0\n", 20), "line 4" + nul},
        {S("g,a\nx,1\n", 8) + S(1, '\0') + S(100, 'x'), "line 3" + nul},
    };
    for (const auto &c : cases) {
        PrepTable t;
        std::string why;
        EXPECT_EQ(Prep_read_table(c.first, &t, &why), 0) << c.second;
        EXPECT_EQ(why, c.second);
        EXPECT_TRUE(t.rows.empty());
    }
}

} // namespace

namespace {

/* Prep_make of a matrix and a sheet given as text. */
int make(const std::string &expr, const std::string &sheet, const PrepOptions &o, PrepResult *r, std::string *why)
{
    PrepTable e, s;
    EXPECT_EQ(Prep_read_table(expr, &e, why), 1) << *why;
    EXPECT_EQ(Prep_read_table(sheet, &s, why), 1) << *why;
    e.path = "expr.csv", s.path = "samples.tsv";
    return Prep_make(e, s, o, r, why);
}

std::vector<std::vector<std::string>> rows_of(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    PrepTable t;
    std::string why;
    if (Prep_read_table(text, &t, &why) == 1) rows = t.rows;
    return rows;
}

double correlation(const std::vector<double> &x, const std::vector<double> &y)
{
    double mx = 0, my = 0;
    for (size_t k = 0; k < x.size(); k++) mx += x[k], my += y[k];
    mx /= x.size(), my /= y.size();
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t k = 0; k < x.size(); k++)
        sxy += (x[k] - mx) * (y[k] - my), sxx += (x[k] - mx) * (x[k] - mx), syy += (y[k] - my) * (y[k] - my);
    return sxy / std::sqrt(sxx * syy);
}

} // namespace

/* Counts drawn from known log2 levels with library sizes that differ tenfold come back, for the
 * genes kept, as values that follow those levels; genes expressed too little are left out. */
TEST(PrepCounts, LogCountsPerMillionFollowTheLevelsAcrossTenfoldLibraries)
{
    std::mt19937 rng(7);
    const int ngenes = 300, nrep = 3, ntime = 8, ns = nrep * ntime;
    std::uniform_real_distribution<double> base(3.0, 9.0), phase(0.0, 6.28);
    std::vector<double> lib(ns);
    for (int j = 0; j < ns; j++) lib[j] = 1e6 * (1.0 + 9.0 * j / (ns - 1)); /* 1e6 .. 1e7 reads */
    std::string expr = "gene", sheet = "sample\treplicate\ttime\n";
    for (int j = 0; j < ns; j++) {
        expr += ",s" + std::to_string(j);
        sheet += "s" + std::to_string(j) + "\tr" + std::to_string(j / ntime + 1) + "\t" + std::to_string(j % ntime + 1) + "\n";
    }
    expr += "\n";
    std::vector<std::vector<double>> level(ngenes, std::vector<double>(ns));
    for (int i = 0; i < ngenes; i++) {
        /* the last ten genes are expressed too little to carry dynamics */
        const double b = i >= ngenes - 10 ? -6.0 : base(rng), p = phase(rng);
        expr += "g" + std::to_string(i);
        for (int j = 0; j < ns; j++) {
            level[i][j] = b + 1.5 * std::sin(0.8 * (j % ntime) + p);
            std::poisson_distribution<long> draw(lib[j] * std::exp2(level[i][j]) / 1e6);
            expr += "," + std::to_string(draw(rng));
        }
        expr += "\n";
    }
    PrepOptions o;
    o.counts = true;
    PrepResult r;
    std::string why;
    ASSERT_EQ(make(expr, sheet, o, &r, &why), 1) << why;
    std::vector<std::vector<std::string>> d = rows_of(r.data);
    ASSERT_EQ(d.size(), static_cast<size_t>(2 + ngenes - 10)) << "the ten genes of too few reads are left out";
    double sum = 0;
    for (size_t g = 2; g < d.size(); g++) {
        const int i = std::stoi(d[g][0].substr(1));
        ASSERT_LT(i, ngenes - 10) << d[g][0];
        std::vector<double> got, want;
        for (size_t c = 1; c < d[g].size(); c++) {
            const int rep = std::stoi(d[0][c].substr(1)) - 1, t = std::stoi(d[1][c]) - 1;
            got.push_back(std::stod(d[g][c]));
            want.push_back(level[static_cast<size_t>(i)][static_cast<size_t>(rep * ntime + t)]);
        }
        sum += correlation(got, want);
    }
    EXPECT_GE(sum / static_cast<double>(d.size() - 2), 0.95);
    ASSERT_FALSE(r.notes.empty());
    EXPECT_NE(r.notes.back().find("10 of 300 genes left out as expressed too little"), std::string::npos) << r.notes.back();
}

TEST(PrepCounts, WhatIsNoCountMatrixIsRefused)
{
    const std::string sheet = "sample\treplicate\ttime\na\tr1\t1\nb\tr1\t2\nc\tr1\t3\n";
    const struct {
        const char *expr, *says;
    } cases[] = {
        {"gene,a,b,c\ng1,10,-2,30\ng2,5,5,5\n", "the value \"-2\" of gene \"g1\" in sample \"b\" is not a read count"},
        {"gene,a,b,c\ng1,10,2.5,30\ng2,5,5,5\n", "the value \"2.5\" of gene \"g1\" in sample \"b\" is not a read count"},
        {"gene,a,b,c\ng1,10,0,30\ng2,5,0,5\n", "sample \"b\" of the expression matrix \"expr.csv\" has no read at all"},
        {"gene,a,b,c\ng1,0,0,1\ng2,1000000,1000000,1000000\n", nullptr},
    };
    for (const auto &c : cases) {
        PrepOptions o;
        o.counts = true;
        o.min_cpm = c.says == nullptr ? 2e6 : 1.0; /* more than a million per million: nothing is kept */
        PrepResult r;
        std::string why;
        EXPECT_EQ(make(c.expr, sheet, o, &r, &why), 0) << c.expr;
        EXPECT_NE(why.find(c.says != nullptr ? c.says : "no gene of the expression matrix"), std::string::npos) << why;
    }
}

/* --center-replicates: each gene's mean within each replicate is 0, and gene_stats.tsv holds the
 * centre of every replicate, so that an offset between replicates is taken out. */
TEST(PrepCenterReplicates, EachReplicateIsCentredAndItsCentreKept)
{
    const std::string expr = "gene,a1,a2,a3,b1,b2,b3\ng1,1,2,3,11,12,13\ng2,0,NA,4,5,5,8\n";
    const std::string sheet = "sample\treplicate\ttime\na1\tA\t1\na2\tA\t2\na3\tA\t3\nb1\tB\t1\nb2\tB\t2\nb3\tB\t3\n";
    PrepOptions o;
    o.center_replicates = true;
    PrepResult r;
    std::string why;
    ASSERT_EQ(make(expr, sheet, o, &r, &why), 1) << why;
    EXPECT_EQ(r.data, "replicate\tA\tA\tA\tB\tB\tB\ntime\t1\t2\t3\t1\t2\t3\ng1\t-1\t0\t1\t-1\t0\t1\ng2\t-2\tNA\t2\t-1\t-1\t2\n");
    EXPECT_EQ(r.gene_stats, "gene\tcenter\tscale\tcenter_A\tcenter_B\ng1\t0\t1\t2\t12\ng2\t0\t1\t2\t6\n");
}
