/* The inputs kept for the matrix fuzz target (the checked matrix and vector readers against the
 * plain ones), replayed through the target itself. */
#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

TEST(MatrixReadFuzzRegressions, EveryKeptInputEndsNormally)
{
    expect_fuzz_inputs_end_normally("matrix", korvel_fuzz::matrix);
}

}  // namespace
