// The run summary's figures computed directly.
#include "runner/RunSummary.h"

#include <gtest/gtest.h>

#include <vector>

// A percentile p of n sorted values sits at rank p * (n - 1), counted from 0, and is interpolated
// linearly. For 0, 0, 0, 10 the p90 rank is 2.7, giving 0 + 0.7 * 10 = 7.
TEST(RunSummary, PercentilesLieBetweenTheClosestRanks) {
    struct Case {
        std::vector<double> values;
        double mean, median, p10, p90;
    };
    const Case cases[] = {
        {{5}, 5, 5, 5, 5},
        {{1, 2}, 1.5, 1.5, 1.1, 1.9},
        {{4, 1, 3, 2, 5}, 3, 3, 1.4, 4.6},
        {{0, 0, 0, 10}, 2.5, 0, 0, 7},
    };
    for (const Case& c : cases) {
        const Distribution d = distributionOf(c.values);
        EXPECT_EQ(d.count, (long long)c.values.size());
        EXPECT_DOUBLE_EQ(d.mean, c.mean);
        EXPECT_DOUBLE_EQ(d.median, c.median);
        EXPECT_NEAR(d.p10, c.p10, 1e-12);
        EXPECT_NEAR(d.p90, c.p90, 1e-12);
    }
    // No values must give a count of zero.
    EXPECT_EQ(distributionOf({}).count, 0);
}
