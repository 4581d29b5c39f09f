#include "common/Random.h"

#include <gtest/gtest.h>

#include <vector>

// The published MT19937 reference output starts with 3499211612 for the
// default seed 5489; the first test of the program must see a fresh state.
TEST(Random, UnseededFirstDrawIsTheDefaultSeedsFirstDraw) {
    const std::uint32_t unseeded = randomUInt32();
    seedRandom(5489);
    EXPECT_EQ(unseeded, 3499211612u);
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
