/* The inputs kept for the table fuzz target (line reader, cell splitter, table reader and the
 * settings check of KORVEL-EM), replayed through the target itself. */
#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

TEST(TableFuzzRegressions, EveryKeptInputEndsNormally)
{
    expect_fuzz_inputs_end_normally("table", korvel_fuzz::table);
}

}  // namespace
