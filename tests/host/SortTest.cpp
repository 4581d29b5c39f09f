/*
 * Checks the sort routines, which order the keys of a half-open range ascending and move the
 * companion arrays along with them. Equal keys keep their input order, so companions filled with
 * the starting positions record the exact permutation.
 */
#include "host/Sort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

TEST(Sort, SortsTheRangeOnlyAndCarriesCompanions) {
    float keys[] = {9, 3, 1, 2, 0};
    int values[] = {0, 1, 2, 3, 4};
    // Keys 3, 1, 2 become 1, 2, 3 and their companions 1, 2, 3 become 2, 3, 1. The 9 and the 0
    // outside the range stay put.
    sortFloatInt(keys, values, 1, 4); // positions 1..3
    const float wantKeys[] = {9, 1, 2, 3, 0};
    const int wantValues[] = {0, 2, 3, 1, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(keys[i], wantKeys[i]) << i;
        EXPECT_EQ(values[i], wantValues[i]) << i;
    }
}

TEST(Sort, EqualKeysKeepInputOrder) {
    double dkeys[] = {2, 1, 2, 1, 2};
    int dvalues[] = {0, 1, 2, 3, 4};
    sortDoubleInt(dkeys, dvalues, 0, 5);
    EXPECT_EQ(std::vector<int>(dvalues, dvalues + 5), (std::vector<int>{1, 3, 0, 2, 4}));

    int ikeys[] = {-5, 7, -5, 7};
    int ivalues[] = {10, 11, 12, 13};
    sortIntInt(ikeys, ivalues, 0, 4);
    EXPECT_EQ(std::vector<int>(ivalues, ivalues + 4), (std::vector<int>{10, 12, 11, 13}));

    float fkeys[] = {1, 0, 1};
    int a[] = {5, 6, 7};
    int b[] = {8, 9, 10};
    sortFloatIntInt(fkeys, a, b, 0, 3);
    EXPECT_EQ(std::vector<int>(a, a + 3), (std::vector<int>{6, 5, 7}));
    EXPECT_EQ(std::vector<int>(b, b + 3), (std::vector<int>{9, 8, 10}));
}

TEST(Sort, NoAllocationVariantGrowsTheCallersBuffer) {
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1, 1);
    const int n = 1000;
    std::vector<float> keys(n);
    std::vector<int> values(n);
    for (int i = 0; i < n; ++i) {
        keys[std::size_t(i)] = uniform(generator);
        values[std::size_t(i)] = i;
    }
    const std::vector<float> original = keys;

    // The capacity counts entries, not bytes, and starts far below n to force growth. Both
    // arguments go in by address because growing may move the block, and the caller frees whatever
    // work points to afterwards.
    int capacity = 4;
    void* work = std::malloc(sortWorkEntryBytes * std::size_t(capacity));
    sortFloatIntNoAllocation(keys.data(), values.data(), 0, n, &work, &capacity);
    EXPECT_GE(capacity, n);
    for (int i = 1; i < n; ++i) ASSERT_LE(keys[std::size_t(i - 1)], keys[std::size_t(i)]);
    // values[i] is the starting position of the key now at i, so this shows that the pairs stayed
    // together.
    for (int i = 0; i < n; ++i) ASSERT_EQ(original[std::size_t(values[std::size_t(i)])], keys[std::size_t(i)]);
    std::free(work);

    std::vector<float> plain = original;
    sortFloat(plain.data(), 0, n);
    EXPECT_EQ(plain, keys);
}
