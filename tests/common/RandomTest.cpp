#include "common/Random.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The published MT19937 reference output starts with 3499211612 for the
// default seed 5489. Only a process that has drawn nothing yet shows what an
// unseeded draw gives, whatever ran before this test: the draw is made in a
// fresh run of this program. googletest's "threadsafe" death-test style
// starts one (its "fast" style would fork this process, generator state and
// all).
TEST(RandomDeathTest, UnseededFirstDrawIsTheDefaultSeedsFirstDraw) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "first draw %u\n", unsigned(randomUInt32()));
            std::exit(0);
        },
        testing::ExitedWithCode(0), "first draw 3499211612\n");
    GTEST_FLAG_SET(death_test_style, style);

    seedRandom(5489);
    EXPECT_EQ(randomUInt32(), 3499211612u);
}

TEST(Random, ReferenceSequence) {
    EXPECT_EQ(seedRandom(5489), 5489u);
    const std::uint32_t reference[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (std::uint32_t want : reference) EXPECT_EQ(randomUInt32(), want);
}

TEST(Random, DoubleIsTheDrawTimesTwoToMinus32) {
    seedRandom(5489);
    EXPECT_DOUBLE_EQ(randomDouble(), 3499211612.0 / 4294967296.0);
    seedRandom(1);
    for (int i = 0; i < 10000; ++i) {
        const double d = randomDouble();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
}

TEST(Random, SameSeedSameSequenceAndClockSeedInRange) {
    std::vector<std::uint32_t> first, second;
    seedRandom(123);
    for (int i = 0; i < 1000; ++i) first.push_back(randomUInt32()); // crosses a regeneration
    seedRandom(123);
    for (int i = 0; i < 1000; ++i) second.push_back(randomUInt32());
    EXPECT_EQ(first, second);

    const std::uint32_t clockSeed = seedRandom(-1);
    EXPECT_LE(clockSeed, 999u);
}
