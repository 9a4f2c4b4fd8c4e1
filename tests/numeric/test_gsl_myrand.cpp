/*
 * Checks that a source made from a base number gives reproducible random generators, by comparing
 * their draws with those of GSL generators seeded by hand. Tests that depend on GSL's environment
 * variables make the source in a child process, which prints the type name and the draws as one
 * line of text for the parent to compare with text it builds itself. Refused input is checked
 * through the exit status and the error message.
 */
#include "numeric/gsl_myrand.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/gsl_myext.h"
#include "tests/common/testutil.h"
#include "util/own.h"

namespace {

using MyrngPtr = Own<MyrngT>;
using RngPtr = Own<gsl_rng>;

// Each call advances r, so a second call on the same generator continues the sequence and does not
// repeat it.
std::vector<unsigned long> draws(gsl_rng *r, int n)
{
    std::vector<unsigned long> v;
    for (int k = 0; k < n; k++) v.push_back(gsl_rng_get(r));
    return v;
}

/* The first draws of a fresh MT19937 seeded by hand. */
std::vector<unsigned long> mt_draws(unsigned long seed, int n)
{
    RngPtr r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), seed);
    return draws(r.get(), n);
}

/* In a child with only the GSL variable name set (to value, or left unset for null): make the
 * source with base 7919 and print the type name and the first draws of
 * generator 3 on standard output. */
RunResult draws_in_child(const char *name, const char *value)
{
    // The environment and the GSL error handler belong to the whole process, so the child keeps
    // these changes away from the other tests. Both variables are removed first, because a value
    // inherited from the shell would alter the draws or the messages.
    return run_in_child([&] {
        unsetenv("GSL_RNG_TYPE");
        unsetenv("GSL_RNG_SEED");
        if (value != nullptr) setenv(name, value, 1);
        mygsl_error_handler_install();
        MyrngPtr mr(MyrngT_new(7919));
        RngPtr r(MyrngT_make_generator(3, mr.get()));
        printf("%s", gsl_rng_name(r.get()));
        for (unsigned long x : draws(r.get(), 20)) printf(" %lu", x);
    });
}

}  // namespace

TEST(MyrngTMakeGenerator, SameIndexGivesSameSequence)
{
    MyrngPtr mr(MyrngT_new(104729));
    EXPECT_EQ(MyrngT_get_base(mr.get()), 104729);
    RngPtr a(MyrngT_make_generator(5, mr.get())), b(MyrngT_make_generator(5, mr.get()));
    EXPECT_EQ(draws(a.get(), 1000), draws(b.get(), 1000));
}

/* Seeds are index * base modulo 2^32, checked against 64-bit arithmetic reduced by hand. */
TEST(MyrngTMakeGenerator, SeedsIndexTimesBaseModulo2To32)
{
    struct Case {
        int32_t base;
        int index;
    };
    const Case cases[] = {{104729, 1},    {104729, 2},      {0, 1},          {-7, 1},    {-7, 3},
                          {2000000000, 3}, {INT32_MIN, 1}, {INT32_MAX, -5}, {123456789, 0}};
    for (const Case &c : cases) {
        MyrngPtr mr(MyrngT_new(c.base));
        // The product needs 64 bits: 2000000000 x 3 = 6000000000 leaves the seed 1705032704. The
        // remainder keeps the sign of the product, so -7 x 3 = -21 needs 4294967296 added and
        // gives 4294967275.
        long long prod = static_cast<long long>(c.base) * c.index;
        long long m = prod % 4294967296LL;
        unsigned long seed = static_cast<unsigned long>(m < 0 ? m + 4294967296LL : m);
        EXPECT_EQ(MyrngT_get_seed(c.index, mr.get()), seed) << c.base << " x " << c.index;
        RngPtr r(MyrngT_make_generator(c.index, mr.get()));
        EXPECT_EQ(draws(r.get(), 50), mt_draws(seed, 50)) << c.base << " x " << c.index;
    }
}

TEST(MyrngTNew, DefaultTypeIsMt19937)
{
    RunResult plain = draws_in_child("GSL_RNG_TYPE", nullptr);
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The blank after the name rules out a longer type name such as mt19937_1999.
    EXPECT_EQ(plain.out.substr(0, 8), "mt19937 ");
    std::string expect = "mt19937";
    for (unsigned long x : mt_draws(3 * 7919, 20)) expect += " " + std::to_string(x);
    EXPECT_EQ(plain.out, expect);
}

TEST(MyrngTNew, SeedEnvironmentChangesNoDraw)
{
    RunResult plain = draws_in_child("GSL_RNG_SEED", nullptr);
    RunResult seeded = draws_in_child("GSL_RNG_SEED", "987654");
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_EQ(seeded.status, 0) << seeded.err;
    // GSL echoes the variable on standard error when it reads it. Without this check, equal draws
    // could also mean that the setting never reached GSL.
    EXPECT_NE(seeded.err.find("GSL_RNG_SEED=987654"), std::string::npos) << seeded.err;
    EXPECT_EQ(seeded.out, plain.out);
}

TEST(MyrngTNew, TypeEnvironmentSelectsAlgorithm)
{
    RunResult r = draws_in_child("GSL_RNG_TYPE", "ranlxd2");
    ASSERT_EQ(r.status, 0) << r.err;
    RngPtr ref(gsl_rng_alloc(gsl_rng_ranlxd2));
    gsl_rng_set(ref.get(), 3 * 7919);
    std::string expect = "ranlxd2";
    for (unsigned long x : draws(ref.get(), 20)) expect += " " + std::to_string(x);
    EXPECT_EQ(r.out, expect);
}

TEST(MyrngTNewDeathTest, UnknownTypeStopsThroughGslHandler)
{
    RunResult r = draws_in_child("GSL_RNG_TYPE", "no-such-generator");
    EXPECT_EQ(r.status, 1);
    // Empty output shows that the child stopped before it could print a generator name.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("mt19937"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("gsl: "), std::string::npos) << r.err;
}

TEST(MyrngTMakeGeneratorDeathTest, MissingSourceFails)
{
    EXPECT_EXIT(MyrngT_make_generator(1, nullptr), testing::ExitedWithCode(1),
                "precondition failed: mr != nullptr");
    // A source that exists but has no type passes the first precondition and so reaches the
    // second.
    MyrngT empty = {nullptr, 5};
    EXPECT_EXIT(MyrngT_make_generator(1, &empty), testing::ExitedWithCode(1),
                "precondition failed: mr->T != nullptr");
}
