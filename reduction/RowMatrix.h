#pragma once
// Row matrices: the k-means centers and accumulators.
//
// A row matrix is one 16-byte-aligned allocation holding nRows rows of
// RowBlocks::strideFor(nVars) floats, followed by a table of nRows pointers
// to the rows; the table is what is handed around, and entry 0 is the start
// of the allocation. Every row is a valid row vector for the distance
// routines.

#include <memory>

// nRows >= 1; a failed allocation ends the process (checkAllocation).
float** allocateRowMatrix(int nRows, int nVars);
// Frees a row matrix as a whole; null is ignored.
void freeRowMatrix(float** matrix);

struct RowMatrixDeleter {
    void operator()(float** matrix) const noexcept { freeRowMatrix(matrix); }
};
// Owns a row matrix; handle[r] is row r.
using RowMatrixHandle = std::unique_ptr<float*[], RowMatrixDeleter>;
