#include "common/PagedArray.h"

#include <gtest/gtest.h>

#include <cstddef>

TEST(PagedArray, EarlierEntriesStayInPlaceWhileItGrows) {
    PagedArray<float> values;
    values.grow(10);
    for (int i = 0; i < 10; ++i) values[std::size_t(i)] = float(i);
    const float* first = &values[0];
    const float* ninth = &values[9];

    // Three more pages: the page table is reallocated, the pages are not.
    const std::size_t big = 3 * PagedArray<float>::pageEntries + 5;
    values.grow(big);
    EXPECT_EQ(values.size(), big + 10);
    EXPECT_EQ(values.pageCount(), 4);
    EXPECT_EQ(&values[0], first);
    EXPECT_EQ(&values[9], ninth);
    EXPECT_EQ(values[9], 9.0f);

    // Entry i is in page i >> 17 at place i & 131071.
    const std::size_t i = PagedArray<float>::pageEntries + 7;
    values[i] = 42.0f;
    EXPECT_EQ(values.page(1)[7], 42.0f);

    values.clear();
    EXPECT_EQ(values.size(), 0u);
    values.append(1.5f);
    EXPECT_EQ(values[0], 1.5f);
}
