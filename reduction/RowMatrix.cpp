/*
 * Lays the rows and the table of pointers to them out in one block, so that a single free releases
 * both.
 */
#include "RowMatrix.h"

#include "common/Allocation.h"
#include "common/RowBlocks.h"

#include <cstddef>

float** allocateRowMatrix(int nRows, int nVars) {
    const std::size_t stride = std::size_t(RowBlocks::strideFor(nVars));
    const std::size_t dataBytes = std::size_t(nRows) * stride * sizeof(float); // a multiple of 16
    void* block = allocateAligned16(dataBytes + std::size_t(nRows) * sizeof(float*));
    checkAllocation(block);
    float* data = static_cast<float*>(block);
    float** table = reinterpret_cast<float**>(static_cast<char*>(block) + dataBytes);
    for (int r = 0; r < nRows; ++r) table[r] = data + std::size_t(r) * stride;
    return table;
}

void freeRowMatrix(float** matrix) {
    // Works only while entry 0 still holds the block's start, so row pointers must not be
    // reordered in the table.
    if (matrix) freeAligned16(matrix[0]);
}
