/* The inputs kept for the data fuzz target (the data file reader and the invariants of the data
 * set it returns), replayed through the target itself. */
#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

TEST(TSdatAReadFuzzRegressions, EveryKeptInputEndsNormally)
{
    expect_fuzz_inputs_end_normally("data", korvel_fuzz::data);
}

}  // namespace
