#include "common/Allocation.h"
#include "common/PagedArray.h"
#include "common/RowBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

TEST(Allocation, NonNullPointerIsLeftAlone) {
    int value = 0;
    checkAllocation(&value);
    SUCCEED();
}

TEST(AllocationDeathTest, NullPointerLogsAndExitsWith99) {
    EXPECT_EXIT(checkAllocation(nullptr), testing::ExitedWithCode(99), "Memory Allocation Error: Aborting");
    EXPECT_EXIT(checkAllocation(nullptr, neighbourAllocationFailureText), testing::ExitedWithCode(99),
                "population size or number of variables");
}

// A container that cannot grow inside a run step ends the process with the
// same message and status as a null allocation; a step that succeeds passes
// its answer through.
TEST(AllocationDeathTest, ContainerFailureInsideAStepLogsAndExitsWith99) {
    EXPECT_TRUE(runWithAllocationPolicy([] { return true; }));
    EXPECT_EXIT(runWithAllocationPolicy([]() -> bool { throw std::bad_alloc(); }), testing::ExitedWithCode(99),
                "Memory Allocation Error: Aborting");
    EXPECT_EXIT(runWithAllocationPolicy([] {
                    std::vector<double> values;
                    values.reserve(values.max_size() + 1);
                    return true;
                }),
                testing::ExitedWithCode(99), "Memory Allocation Error: Aborting");
}

TEST(Allocation, AlignedBlocksStartOn16Bytes) {
    for (std::size_t bytes : {std::size_t(0), std::size_t(4), std::size_t(17), std::size_t(4096)}) {
        void* p = allocateAligned16(bytes);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << bytes;
        freeAligned16(p);
    }
}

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

TEST(RowBlocks, FiveRowsInTwoRowBlocksAndRoundedStride) {
    RowBlocks blocks;
    blocks.start(7, 2);
    EXPECT_EQ(blocks.stride(), 8);
    EXPECT_EQ(RowBlocks::strideFor(8), 8);
    EXPECT_EQ(blocks.rowCount(), 0);
    for (int r = 0; r < 5; ++r) {
        float* row = blocks.openRow();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(row) % 16, 0u);
        for (int j = 0; j < 7; ++j) row[j] = float(10 * r + j);
        blocks.commitRow();
    }
    EXPECT_EQ(blocks.blockCount(), 3);
    EXPECT_EQ(blocks.rowsInCurrentBlock(), 1);
    EXPECT_EQ(blocks.rowCount(), 5);

    std::vector<const float*> rows(5);
    blocks.collectRowPointers(rows.data());
    for (int r = 0; r < 5; ++r) EXPECT_EQ(rows[std::size_t(r)][6], float(10 * r + 6)) << r;
    EXPECT_EQ(rows[1] - rows[0], 8); // same block: one stride apart

    // A row that was opened but not committed is not counted.
    blocks.openRow();
    EXPECT_EQ(blocks.rowCount(), 5);
}
