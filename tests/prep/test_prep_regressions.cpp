/* The inputs kept for the prep fuzz target (KORVEL-PREP's readers and the data file they make),
 * replayed through the target itself. */
#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

TEST(PrepFuzzRegressions, EveryKeptInputEndsNormally) { expect_fuzz_inputs_end_normally("prep", korvel_fuzz::prep); }

} // namespace
