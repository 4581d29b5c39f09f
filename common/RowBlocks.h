#pragma once
// Buffered row vectors of the numeric actions: each row's variables as
// consecutive floats starting on a 16-byte boundary, stride = the variable
// count rounded up to a multiple of four floats. Rows are stored in blocks of
// blockSize rows, each block one allocation on a 64-byte (cache line)
// boundary, so that a row of 16 variables never straddles two lines; the buffer
// grows without copying, and row r is row r % blockSize of block
// r / blockSize. The floats between a row's last variable and the next row
// are never written or read.
//
// One thread (the action's) fills it; any number of threads may read the
// rows once filling has ended.

#include <QList>
#include <QString>

class RowBlocks {
public:
    // The rows per block of a numeric action whose blockSize is not set.
    static constexpr int defaultBlockSize = 125000;

    RowBlocks() = default;
    ~RowBlocks() { clear(); }
    RowBlocks(const RowBlocks&) = delete;
    RowBlocks& operator=(const RowBlocks&) = delete;

    // Forgets every row (frees the blocks) and sets the layout of the next
    // run. Until the first openRow the current block counts as full, so the
    // first row always opens a new block.
    void start(int nVars, int blockSize);
    // Frees every block and empties the block list.
    void clear();

    // The slot of the next row: opens a new block (checkAllocation on
    // failure) when the current one is full. The row counts only after
    // commitRow, so a row that fails half-way is not counted.
    float* openRow();
    void commitRow();

    static int strideFor(int nVars) { return (nVars + 3) / 4 * 4; }
    int nVars() const { return vars; }
    int stride() const { return strideFloats; } // floats from one row vector to the next
    int strideBytes() const { return strideFloats * int(sizeof(float)); }
    int blockSize() const { return rowsPerBlock; }
    int blockCount() const { return int(blocks.size()); }
    int rowsInCurrentBlock() const { return inCurrent; }
    // (blocks - 1) * blockSize + rows in the current block.
    int rowCount() const;

    // rows: rowCount() pointers, filled with every row vector in row order.
    void collectRowPointers(const float** rows) const;

private:
    QList<float*> blocks;
    int vars = 0;
    int strideFloats = 0;
    int rowsPerBlock = 1;
    int inCurrent = 0;
};

// Empty when a block of blockSize rows of nVars variables lies within the
// memory the process can get (memoryWithinReach), else why not, naming
// blockSize: "blockSize=N with V variables needs X GB for one block of rows,
// more than the Y GB within reach".
QString blockMemoryRefusal(int blockSize, int nVars);
