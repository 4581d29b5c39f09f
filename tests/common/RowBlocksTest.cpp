/*
 * Checks how RowBlocks lays out rows of floats: the padded stride, the 16-byte row alignment, and
 * the two-step openRow and commitRow, where a row counts only once it is committed.
 */
#include "common/RowBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
    // Five rows at two per block fill two blocks and leave one row in a third.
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
