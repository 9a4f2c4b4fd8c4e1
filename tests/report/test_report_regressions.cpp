/* The inputs kept for the report fuzz target (the report's readers of a result directory),
 * replayed through the target itself. */
#include <gtest/gtest.h>

#include "fuzz/korvel_fuzz.h"
#include "tests/common/testutil.h"

namespace {

TEST(ReportFuzzRegressions, EveryKeptInputEndsNormally) { expect_fuzz_inputs_end_normally("report", korvel_fuzz::report); }

} // namespace
