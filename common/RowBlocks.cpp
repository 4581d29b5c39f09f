/*
 * Stores rows of floats in equally sized aligned blocks and gives out pointers into them. After
 * start has fixed the layout, each row takes an openRow for its slot and then a commitRow to count
 * it; both work on the fill count of the last block. collectRowPointers walks the blocks in
 * filling order, and its pointers hold until start or clear frees the blocks.
 */
#include "RowBlocks.h"

#include "Allocation.h"

#include <cstdlib>

namespace {

constexpr std::size_t blockAlignment = 64;

float* allocateBlock(std::size_t bytes) {
    const std::size_t rounded = (bytes + blockAlignment - 1) / blockAlignment * blockAlignment;
    return static_cast<float*>(std::aligned_alloc(blockAlignment, rounded ? rounded : blockAlignment));
}

} // namespace

void RowBlocks::start(int nVars, int blockSize) {
    clear();
    vars = nVars;
    strideFloats = strideFor(nVars);
    rowsPerBlock = blockSize;
    inCurrent = blockSize;
}

void RowBlocks::clear() {
    for (float* block : blocks) std::free(block);
    blocks.clear();
    inCurrent = rowsPerBlock;
}

float* RowBlocks::openRow() {
    if (inCurrent >= rowsPerBlock || blocks.isEmpty()) {
        float* block = allocateBlock(std::size_t(rowsPerBlock) * std::size_t(strideBytes()));
        checkAllocation(block);
        blocks.append(block);
        inCurrent = 0;
    }
    // The fill count is not advanced here, so a second openRow without commitRow returns the same
    // slot.
    return blocks.last() + std::size_t(inCurrent) * std::size_t(strideFloats);
}

void RowBlocks::commitRow() { ++inCurrent; }

int RowBlocks::rowCount() const {
    if (blocks.isEmpty()) return 0;
    // Blocks before the last are full: three blocks of 4 rows with 2 in the last give 2 * 4 + 2 =
    // 10.
    return int(blocks.size() - 1) * rowsPerBlock + inCurrent;
}

void RowBlocks::collectRowPointers(const float** rows) const {
    int r = 0;
    for (qsizetype b = 0; b < blocks.size(); ++b) {
        const int n = b + 1 < blocks.size() ? rowsPerBlock : inCurrent;
        const float* row = blocks[b];
        for (int i = 0; i < n; ++i, row += strideFloats) rows[r++] = row;
    }
}

QString blockMemoryRefusal(int blockSize, int nVars) {
    if (blockSize < 1 || nVars < 1) return QString();
    // Computed in double because the product could overflow an int. 125000 rows of 5 variables
    // have a stride of 8 floats, so 4000000 bytes.
    const double bytes = double(blockSize) * double(RowBlocks::strideFor(nVars)) * double(sizeof(float));
    const double reach = double(memoryWithinReach());
    if (bytes <= reach) return QString();
    constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
    return QStringLiteral("blockSize=%1 with %2 variable%3 needs %4 GB for one block of rows, more than the %5 GB "
                          "within reach: give a smaller blockSize")
        .arg(blockSize)
        .arg(nVars)
        .arg(nVars == 1 ? "" : "s")
        .arg(bytes / gigabyte, 0, 'f', 1)
        .arg(reach / gigabyte, 0, 'f', 1);
}
