/* The network display library: the selection of the listed objects (order and ties), the network
 * G against products worked out by hand, the reading of L and of the inputs, and the
 * preconditions of every step. The display files are checked byte for byte end to end
 * (tests/apps/test_gnet.cpp). */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gsl/gsl_rng.h>

#include "gnet/gnet.h"
#include "gnet/gnet_inputs.h"
#include "tests/common/testutil.h"
#include "util/own.h"

namespace {

using Rows = std::vector<std::vector<double>>;

Own<Gmat> mat(const Rows &rows)
{
    Own<Gmat> A(gsl_matrix_alloc(rows.size(), rows[0].size()));
    for (size_t i = 0; i < rows.size(); i++)
        for (size_t j = 0; j < rows[i].size(); j++) gsl_matrix_set(A.get(), i, j, rows[i][j]);
    return A;
}

Own<Gvec> vec(const std::vector<double> &v)
{
    Own<Gvec> x(gsl_vector_alloc(v.size()));
    for (size_t i = 0; i < v.size(); i++) gsl_vector_set(x.get(), i, v[i]);
    return x;
}

Own<Iary> iary(const std::vector<int> &v)
{
    Own<Iary> a(Iary_new(static_cast<int>(v.size()) + 1));
    for (int x : v) Iary_add(a.get(), x);
    return a;
}

std::vector<int> ints(const Iary *a)
{
    std::vector<int> v;
    for (int i = 0; i < Iary_get_size(a); i++) v.push_back(Iary_get(a, i));
    return v;
}

std::vector<int> select(const Rows &psi, int L)
{
    Own<Gmat> Psi = mat(psi);
    Own<Iary> sel(Gnet_select(Psi.get(), L));
    return ints(sel.get());
}

/* The lists of a row of n equal coefficients: "+" 0, n-1, ..., 1 and "-" 1, ..., n-1, 0, each cut
 * to L, as the selection's header derives from the heapsort. */
std::vector<int> all_equal_lists(int n, int L)
{
    std::vector<int> v;
    for (int q = 0; q < L; q++) v.push_back(q == 0 ? 0 : n - q);
    for (int q = 0; q < L; q++) v.push_back((q + 1) % n);
    return v;
}

/* The first line of standard error of a stopped step. */
std::string first_line(const std::string &s) { return s.substr(0, s.find('\n') + 1); }

TEST(GnetSelect, TiesComeOutAsTheHeapsortLeavesThem)
{
    struct Case {
        const char *what;
        Rows psi;
        int L;
        std::vector<int> sel;
    };
    const std::vector<Case> cases = {
        {"one object", {{2.385}}, 1, all_equal_lists(1, 1)},
        {"two equal", {{-0.7, -0.7}}, 2, all_equal_lists(2, 2)},
        {"five equal, whole row", {{1.25, 1.25, 1.25, 1.25, 1.25}}, 5, all_equal_lists(5, 5)},
        /* the "+" list takes 0 and 3 and the "-" list 1 and 2: neither is index order */
        {"four equal, L = 2", {{1.25, 1.25, 1.25, 1.25}}, 2, {0, 3, 1, 2}},
        /* (2, 1, 2): building leaves the heap (0, 2, 1); the first extraction gives (1, 2 | 0) and
         * sifts to (2, 1 | 0), the second swaps to (1 | 2, 0); ascending 1, 2, 0 */
        {"largest tied", {{2.0, 1.0, 2.0}}, 2, {0, 2, 1, 2}},
        /* (0.5, -0.3, 0.5, -0.3): building gives (0, 2, 1, 3); the extractions leave (2, 3, 1 | 0),
         * then (1, 3 | 2, 0), then (3 | 1, 2, 0); ascending 3, 1, 2, 0, so the "-" list puts the
         * later of the tied smallest first */
        {"two tied pairs", {{0.5, -0.3, 0.5, -0.3}}, 2, {0, 2, 3, 1}},
        /* each module is ordered on its own row, one after the other */
        {"two modules", {{1.25, 1.25, 1.25, 1.25}, {0.5, -0.3, 0.5, -0.3}}, 2, {0, 3, 1, 2, 0, 2, 3, 1}},
    };
    for (const Case &c : cases) EXPECT_EQ(select(c.psi, c.L), c.sel) << c.what;
}

/* Rows drawn from four values, so that most coefficients are tied: every "+" list holds the L
 * largest values, non-increasing, every "-" list the L smallest, non-decreasing, no list repeats an
 * object, and for L = nobj the "+" list is the "-" list reversed. */
TEST(GnetSelect, ListsHoldTheExtremeValuesInOrder)
{
    const int s = 3, nobj = 17;
    const double levels[4] = {-1.5, 0.0, 0.75, 2.385};
    Own<gsl_rng> rng(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(rng.get(), 20231);
    Rows psi(s, std::vector<double>(nobj));
    for (auto &row : psi)
        for (double &x : row) x = levels[gsl_rng_uniform_int(rng.get(), 4)];
    for (int L : {1, 5, nobj}) {
        std::vector<int> sel = select(psi, L);
        ASSERT_EQ(sel.size(), static_cast<size_t>(2 * L * s)) << L;
        for (int k = 0; k < s; k++) {
            std::vector<double> sorted = psi[k];
            std::sort(sorted.begin(), sorted.end());
            std::vector<int> plus(sel.begin() + 2 * L * k, sel.begin() + 2 * L * k + L);
            std::vector<int> minus(sel.begin() + 2 * L * k + L, sel.begin() + 2 * L * (k + 1));
            for (int q = 0; q < L; q++) {
                EXPECT_EQ(psi[k][plus[q]], sorted[nobj - 1 - q]) << "L " << L << " module " << k << " + " << q;
                EXPECT_EQ(psi[k][minus[q]], sorted[q]) << "L " << L << " module " << k << " - " << q;
            }
            for (std::vector<int> list : {plus, minus}) {
                std::sort(list.begin(), list.end());
                EXPECT_EQ(std::adjacent_find(list.begin(), list.end()), list.end()) << "L " << L << " module " << k;
            }
            if (L == nobj) {
                EXPECT_EQ(plus, std::vector<int>(minus.rbegin(), minus.rend())) << "module " << k;
            }
        }
    }
}

TEST(GnetNetwork, MatchesProductsWorkedOutByHand)
{
    struct Case {
        const char *what;
        Rows psi, F;
        std::vector<double> eigen;
        std::vector<int> sel;
        Rows G;
    };
    const std::vector<Case> cases = {
        /* s = 2: diag(sqrt(4), sqrt(9)) F = (1 -2; 0.75 6); Psel = (-2 1 0.5; 1 0 -1) from objects
         * 2, 0, 3; A Psel = (-4 1 2.5; 4.5 0.75 -5.625); G = Psel' (A Psel). F is not symmetric,
         * so G is not either: G(0,2) = -10.625, G(2,0) = -6.5. */
        {"two modules, three objects",
         {{1.0, 0.0, -2.0, 0.5}, {0.0, 1.0, 1.0, -1.0}},
         {{0.5, -1.0}, {0.25, 2.0}},
         {4.0, 9.0},
         {2, 0, 3},
         {{12.5, -1.25, -10.625}, {-4.0, 1.0, 2.5}, {-6.5, -0.25, 6.875}}},
        /* s = 1: G(a, b) = sqrt(e) F psi(a) psi(b) = 2 * 0.5 * psi(a) psi(b); an object listed twice
         * gives two equal rows and columns */
        {"one module, object listed twice",
         {{0.3, -0.8}},
         {{0.5}},
         {4.0},
         {1, 0, 1},
         {{0.64, -0.24, 0.64}, {-0.24, 0.09, -0.24}, {0.64, -0.24, 0.64}}},
    };
    for (const Case &c : cases) {
        Own<Gmat> Psi = mat(c.psi), F = mat(c.F);
        Own<Gvec> eigen = vec(c.eigen);
        Own<Iary> sel = iary(c.sel);
        Own<Gmat> G(Gnet_network(Psi.get(), F.get(), eigen.get(), sel.get()));
        ASSERT_EQ(G->size1, c.sel.size()) << c.what;
        ASSERT_EQ(G->size2, c.sel.size()) << c.what;
        for (size_t a = 0; a < c.sel.size(); a++)
            for (size_t b = 0; b < c.sel.size(); b++)
                EXPECT_NEAR(gsl_matrix_get(G.get(), a, b), c.G[a][b], 16 * DBL_EPSILON * (1 + std::fabs(c.G[a][b])))
                    << c.what << " (" << a << ", " << b << ")";
    }
}

TEST(GnetReadL, TakesIntegerTextsFromOneToNobj)
{
    struct Case {
        const char *text;
        int L;
    };
    const std::vector<Case> cases = {
        {"1\n", 1}, {"4\n", 4}, {"+2\n", 2}, {"2.7\n", 2}, {"3\tobjects per list\n", 3},
    };
    TempDir d;
    for (const Case &c : cases) {
        write_file(d.file("L.set"), c.text);
        Own<Table> set(Table_read(d.file("L.set").c_str()));
        EXPECT_EQ(Gnet_read_L(set.get(), "L.set", 4, "genes.txt"), c.L) << c.text;
    }
}

/* The edges of the range test: values that fit an int are shown as read, others as their text. */
TEST(GnetReadLDeathTest, OutOfRangeValuesNameTheFiles)
{
    struct Case {
        const char *text;
        std::string shown; /* empty: the integer message */
    };
    const std::vector<Case> cases = {
        {"-3", "-3"},
        {"2147483647", "2147483647"},
        {"2147483648", "2147483648"},
        {"-2147483648", "-2147483648"},
        {"5", "5"},
        {"1e3", ""},
    };
    TempDir d;
    for (const Case &c : cases) {
        write_file(d.file("L.set"), std::string(c.text) + "\n");
        Own<Table> set(Table_read(d.file("L.set").c_str()));
        RunResult r = run_in_child([&] { Gnet_read_L(set.get(), "L.set", 4, "genes.txt"); });
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.out, "") << c.text;
        const std::string want =
            c.shown.empty() ? "Settings file \"L.set\", line 1: the number of objects to list per module and direction "
                              "must be an integer (found \"" + std::string(c.text) + "\").\n"
                            : "Settings file \"L.set\": the number of objects to list per module and direction is " +
                                  c.shown + "; it must lie between 1 and the number of objects of \"genes.txt\", 4.\n";
        EXPECT_EQ(r.err, want) << c.text;
    }
}

/* Inputs of two objects and one module, each file replaceable. */
struct GnetInputsFiles {
    TempDir d;
    GnetInputsFiles()
    {
        write_file(d.file("data.txt"), "label\tr1\tr1\tr2\ntime\t1\t2\t1\ng1\t0.5\t0.7\t0.4\ng2\t-0.2\t0\t0.3\n");
        write_file(d.file("L.set"), "2\n");
        write_file(d.file("psi.dat"), "0.3\t-0.8\n1.7\t0.25\n");
        write_file(d.file("F.dat"), "0.5\t0.1\n-0.2\t0.9\n");
        write_file(d.file("eigen.dat"), "4.5\n2.25\n");
    }
    Own<GnetInputs> read() const
    {
        return Own<GnetInputs>(GnetInputs_read(d.file("data.txt").c_str(), d.file("L.set").c_str(),
                                               d.file("psi.dat").c_str(), d.file("F.dat").c_str(),
                                               d.file("eigen.dat").c_str()));
    }
};

TEST(GnetInputsRead, HoldsTheFilesAsRead)
{
    GnetInputsFiles f;
    Own<GnetInputs> in = f.read();
    EXPECT_EQ(TSdatA_get_nobj(in->Ys), 2);
    EXPECT_EQ(TSdatA_get_nsamp(in->Ys), 3);
    EXPECT_EQ(in->L, 2);
    ASSERT_EQ(Gmat_get_nrow(in->Psi), 2);
    ASSERT_EQ(Gmat_get_ncol(in->Psi), 2);
    EXPECT_EQ(gsl_matrix_get(in->Psi, 1, 0), 1.7);
    EXPECT_EQ(gsl_matrix_get(in->F, 1, 0), -0.2);
    EXPECT_EQ(gsl_vector_get(in->eigen, 1), 2.25);
}

/* With two faulty files the one read first is reported: data, L, projection, system, eigenvalues. */
TEST(GnetInputsReadDeathTest, FirstFaultInReadingOrderStops)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> change;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"L and projection", {{"L.set", "3\n"}, {"psi.dat", "0.3\n"}}, "Settings file \""},
        {"projection and system", {{"psi.dat", "0.3\t-0.8\t0.1\n"}, {"F.dat", "0.5\n"}}, "Projection matrix \""},
        {"system and eigenvalues", {{"F.dat", "0.5\n"}, {"eigen.dat", "1\n"}}, "System matrix \""},
        {"eigenvalues", {{"eigen.dat", "1\n2\n3\n"}}, "Eigenvalue file \""},
    };
    for (const Case &c : cases) {
        GnetInputsFiles f;
        for (const auto &ch : c.change) write_file(f.d.file(ch.first), ch.second);
        RunResult r = run_in_child([&] { f.read(); });
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err.compare(0, c.message_start.size(), c.message_start), 0) << c.what << ": " << r.err;
    }
}

TEST(GnetDeathTest, PreconditionsNameTheFailedCondition)
{
    TempDir d;
    write_file(d.file("data.txt"), "label\tr1\tr1\ntime\t1\t2\ng1\t0.5\t0.7\ng2\t-0.2\t0\ng3\t1.5\t2\n");
    Own<TSdatA> Ys(TSdatA_read(d.file("data.txt").c_str()));
    Own<Gmat> Psi = mat({{0.3, -0.8, 0.1}, {1.2, 0.4, -0.6}}), F = mat({{0.5, 0.1}, {-0.2, 0.9}});
    Own<Gmat> F3 = mat({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), G2 = mat({{1, 0}, {0, 1}});
    Own<Gvec> eigen = vec({4.5, 2.25}), eigen1 = vec({4.5});
    Own<Iary> sel = iary({0, 2, 1, 0}), outside = iary({0, 3, 1, 0}), three = iary({0, 2, 1});
    struct Case {
        const char *what;
        std::function<void()> step;
        std::string cond;
    };
    FILE *null = fopen("/dev/null", "w");
    ASSERT_NE(null, nullptr);
    const std::vector<Case> cases = {
        {"L zero", [&] { Gnet_select(Psi.get(), 0); }, "L >= 1"},
        {"L above nobj", [&] { Gnet_select(Psi.get(), 4); }, "L <= Gmat_get_ncol(Psi)"},
        {"F not s x s", [&] { Gnet_network(Psi.get(), F3.get(), eigen.get(), sel.get()); }, "Gmat_get_nrow(F) == s"},
        {"eigen short", [&] { Gnet_network(Psi.get(), F.get(), eigen1.get(), sel.get()); }, "Gvec_get_dim(eigen) == s"},
        {"object outside Psi", [&] { Gnet_network(Psi.get(), F.get(), eigen.get(), outside.get()); },
         "Iary_get(sel, j) >= 0 && Iary_get(sel, j) < nobj"},
        {"module display, part of a module", [&] { Gnet_write_module_display(null, Ys.get(), three.get(), 1); },
         "n % (2 * L) == 0"},
        {"module display, object outside the data", [&] { Gnet_write_module_display(null, Ys.get(), outside.get(), 1); },
         "Iary_get(sel, r) >= 0 && Iary_get(sel, r) < nobj"},
        {"network display, G of another size", [&] { Gnet_write_network_display(null, Ys.get(), sel.get(), G2.get(), 1); },
         "Gmat_get_nrow(G) == n"},
    };
    for (const Case &c : cases) {
        RunResult r = run_in_child(c.step);
        EXPECT_EQ(r.status, 1) << c.what;
        const std::string want = "precondition failed: " + c.cond + " (gnet/";
        EXPECT_EQ(first_line(r.err).compare(0, want.size(), want), 0) << c.what << ": " << r.err;
    }
    fclose(null);
}

}  // namespace
