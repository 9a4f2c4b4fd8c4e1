/* The nloop of a scan's values: ten times the scan's, so that its fits go on past the iteration
 * limit to convergence, without overflowing an int. */
#include "scan/scan_plan.h"

#include <climits>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(ScanPlanNloop, IsTheFactorTimesNloopUpToTheLargestInt)
{
    struct Case {
        int nloop, want;
    };
    const std::vector<Case> cases = {
        {1, SCAN_NLOOP_FACTOR},
        {2000, 2000 * SCAN_NLOOP_FACTOR},
        {INT_MAX / SCAN_NLOOP_FACTOR, INT_MAX / SCAN_NLOOP_FACTOR * SCAN_NLOOP_FACTOR},
        {INT_MAX / SCAN_NLOOP_FACTOR + 1, INT_MAX},
        {INT_MAX, INT_MAX},
    };
    for (const Case &c : cases) EXPECT_EQ(ScanPlan_nloop(c.nloop), c.want) << c.nloop;
}

} // namespace
