/* The exact "%.15f" formatter against printf itself. */
#include "numeric/format_f15.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "numeric/types.h"

namespace {

/* mygsl_format_f15 against snprintf's "%.15f" on the edges of its integer path, exact decimal ties
 * (odd multiples of 2^-16 and below, where round-half-even decides), their neighbours, and random
 * values of every magnitude and bit pattern. */
TEST(MygslFormatF15, EqualsPrintfForEveryKindOfDouble)
{
    auto expect_same = [](double x) {
        char want[400], got[MYGSL_F15_BUFSIZE];
        int nw = snprintf(want, sizeof want, "%.15f", x);
        int ng = mygsl_format_f15(got, x);
        EXPECT_EQ(std::string(got), std::string(want)) << std::hexfloat << x;
        EXPECT_EQ(ng, nw);
    };
    const double two64 = 18446744073709551616.0, two53 = 9007199254740992.0;
    for (double x : {0.0, -0.0, 1.0, -1.0, 0.5, 1.5, 2.5, 1e-15, 5e-16, 4.9999999999999998e-16, 1e-300,
                     -1e-20, DBL_MIN, -DBL_MIN, 4.9406564584124654e-324, DBL_MAX, -DBL_MAX, two53,
                     two53 + 2, two64, std::nextafter(two64, 0.0), -std::nextafter(two64, 0.0),
                     std::ldexp(1.0, -16), std::ldexp(3.0, -17), 0.1, 2.385, 123456789.987654321,
                     HUGE_VAL, -HUGE_VAL, std::nan("")})
        expect_same(x);
    Own<gsl_rng> r(gsl_rng_alloc(gsl_rng_mt19937));
    gsl_rng_set(r.get(), 2385);
    for (int k = 0; k < 20000; k++) {
        uint64_t bits = (static_cast<uint64_t>(gsl_rng_get(r.get())) << 32) ^ gsl_rng_get(r.get());
        double x;
        memcpy(&x, &bits, sizeof x);
        expect_same(x);
        int e = static_cast<int>(gsl_rng_uniform_int(r.get(), 140)) - 75;
        double y = std::ldexp(gsl_rng_uniform(r.get()) + 0.5, e);
        expect_same(k % 2 == 0 ? y : -y);
        double t = std::ldexp(2.0 * static_cast<double>(gsl_rng_uniform_int(r.get(), 100000000)) + 1.0,
                              -16 - static_cast<int>(gsl_rng_uniform_int(r.get(), 40)));
        expect_same(t);
        expect_same(std::nextafter(t, 0.0));
        expect_same(-std::nextafter(t, 1.0));
        expect_same(std::round(y * 1e15) / 1e15);
    }
}

}  // namespace
