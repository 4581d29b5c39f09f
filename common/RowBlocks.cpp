#include "RowBlocks.h"

#include "Allocation.h"

void RowBlocks::start(int nVars, int blockSize) {
    clear();
    vars = nVars;
    strideFloats = strideFor(nVars);
    rowsPerBlock = blockSize;
    inCurrent = blockSize;
}

void RowBlocks::clear() {
    for (float* block : blocks) freeAligned16(block);
    blocks.clear();
    inCurrent = rowsPerBlock;
}

float* RowBlocks::openRow() {
    if (inCurrent >= rowsPerBlock || blocks.isEmpty()) {
        float* block = static_cast<float*>(allocateAligned16(std::size_t(rowsPerBlock) * std::size_t(strideBytes())));
        checkAllocation(block);
        blocks.append(block);
        inCurrent = 0;
    }
    return blocks.last() + std::size_t(inCurrent) * std::size_t(strideFloats);
}

void RowBlocks::commitRow() { ++inCurrent; }

int RowBlocks::rowCount() const {
    if (blocks.isEmpty()) return 0;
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
