#pragma once
// Approximate k-nearest-row search over the row vectors of one run.
//
// The index projects every row onto nAxes lines, each through a pair of
// far-apart rows (the pivots), keeps per line the rows sorted by their
// coordinate, and searches outwards from the query's own position on every
// line, nearest coordinates first, until a bound taken from the k-th best
// distance so far (times optimisticStop) says the rest need not be closer, or
// until maxCandidates accepted candidates have been examined.
//
// Lifecycle: buildPivotIndex once per run; any number of searches, each
// thread with its own PivotSearch; removals only between searches (never
// while any search runs), by one thread; every PivotSearch destroyed before
// its index. Both come as owning handles. Allocation failures log neighbourAllocationFailureText
// (common/Allocation.h) at level 1 and end the process with exit code 99.
//
// Coordinates are Euclidean (the build uses SquaredEuclidean and a square
// root whatever the index's distance is), so for a Euclidean distance two
// rows' coordinates differ by no more than their distance. An axis whose two
// pivots coincide (identical rows, a single row) gives every row the
// coordinate 0: such an axis prunes nothing but keeps the search correct.
// A non-finite projection (rows holding infinities) also becomes 0.

#include "host/RunSignal.h"
#include "kernels/CandidateBlocks.h"
#include "kernels/DistanceFunction.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Skip structures over the alive entries of every axis, made by the first
// removal (PivotIndex.cpp); an index that never loses a row has none.
struct PivotRemovals;

struct PivotIndex {
    int nVars = 0;
    int nAlive = 0;        // rows still in the index
    int nRows = 0;         // rows indexed, numbered 0 .. nRows - 1
    int nAxes = 0;         // projection axes
    int maxCandidates = 0; // min(max(maxNeighbour, 2 * nAxes), nRows)
    DistanceFunction distance = nullptr;
    const float* const* rows = nullptr; // nRows row vectors, not owned
    double optimisticStop = 0.9;

    // One allocation holding, per axis a, nRows entries each:
    //   sortedRows[a * nRows + p]: the row at raw position p on axis a, by
    //     ascending coordinate;
    //   rowPosition[a * nRows + r]: raw position of row r on axis a while r is
    //     in the index, -1 once removed;
    //   sortedCoord[a * nRows + p]: the coordinate of sortedRows[a * nRows + p].
    // The build fills all nRows positions and removals never move them: the
    // entries of a removed row stay in place and the skip structures record
    // them as gone. A search ranks a position by the number of entries below
    // it whose rows are still in the index, so it sees every axis as if the
    // removed entries had been cut out and the rest moved down (batches of
    // consecutive positions, ends of the axis, all counted in these ranks).
    // An index filled by hand with only its first nAlive positions valid and
    // removals null is searched over those positions.
    int* sortedRows = nullptr;
    int* rowPosition = nullptr;
    float* sortedCoord = nullptr;
    PivotRemovals* removals = nullptr; // null until the first removal
    // The row vectors in the order of axis 0, made by the build of a one-axis
    // index for the five distance kinds; a one-axis search reads its
    // candidates there, several at a time. Null: candidates are read through
    // rows, one at a time, with the same results.
    std::unique_ptr<CandidateBlocks> blocks;

    const int* sortedRowsOn(int axis) const { return sortedRows + std::size_t(axis) * std::size_t(nRows); }
    const int* rowPositionsOn(int axis) const { return rowPosition + std::size_t(axis) * std::size_t(nRows); }
    const float* sortedCoordOn(int axis) const { return sortedCoord + std::size_t(axis) * std::size_t(nRows); }

    // The index owns sortedRows (an allocateAligned16 block, the other two
    // arrays inside it) and removals.
    PivotIndex() = default;
    ~PivotIndex();
    PivotIndex(const PivotIndex&) = delete;
    PivotIndex& operator=(const PivotIndex&) = delete;
};

using PivotIndexHandle = std::unique_ptr<PivotIndex>;

// Builds the index over rows[0 .. nRows - 1] (nRows >= 0; the pointers are
// kept, the vectors are not copied and must outlive the index). nAxes below 1
// counts as 1. distance orders the candidates of a search. Draws one number
// with randomDouble (the start of the pivot choice) when nRows > 0; the caller
// seeds the generator beforehand if it wants a repeatable index. Caller's
// thread only. A stop seen during the build (it looks at signal every few
// thousand rows, in its sorts too) ends it early: the index is then
// incomplete, and the caller looks at the signal before using it.
PivotIndexHandle buildPivotIndex(int nVars, int nRows, const float* const* rows, int nAxes, int maxNeighbour,
                                 DistanceFunction distance, double optimisticStop,
                                 const RunSignal& signal = RunSignal{});

// True while row (0 .. nRows - 1) has not been removed.
inline bool isRowInIndex(const PivotIndex* index, int row) {
    return index->rowPosition[row] >= 0;
}
// Takes row out of every axis; nothing happens when it is already out. Costs
// O(nAxes * log nRows); the first removal also makes the skip structures,
// about a fifth of a byte per row and axis, in O(nAxes * nRows). Never while
// a search runs.
void removeRowFromIndex(PivotIndex* index, int row);

// The search state of one thread. seen holds one byte per indexed row, 1
// for the rows a caller excluded with setRowExcluded (a search clears only
// the marks it set itself, through its seen list); callers read it but mark
// rows through setRowExcluded only. The other members are the search's own.
struct PivotSearch {
    const PivotIndex* index = nullptr;
    unsigned char* seen = nullptr; // nRows bytes, all 0 when created
    // With candidate blocks: bit p % 8 of excludedBits[p / 8] set while the
    // row at position p of axis 0 is excluded, so that a block's exclusions
    // are one byte. Owned.
    unsigned char* excludedBits = nullptr;
    // With several axes: bit r % 64 of marks[r / 64] set while row r is
    // excluded or met by the running search (512 rows to a cache line,
    // where seen has 64); such a search reads these, not seen. Owned.
    std::uint64_t* marks = nullptr;

    float* frontierGap = nullptr;  // 2 * nAxes: min-heap of gaps
    int* frontierCursor = nullptr; // 2 * nAxes: cursor number of each heap entry
    int frontierSize = 0;
    float* queryCoord = nullptr;  // nAxes
    int* queryPosition = nullptr; // nAxes
    int* cursors = nullptr;       // 2 * nAxes: 2a lower side, 2a + 1 upper side of axis a, as ranks
    int* cursorAt = nullptr;      // 2 * nAxes: the raw position of each cursor's rank
    int* seenList = nullptr;      // nRows: rows this search marked
    int nSeen = 0;
    void* storage = nullptr; // the one allocation behind every array above, owned
    // With candidate blocks: the query spread over a block's lanes
    // (spreadQuery), 8 * nVars floats on a 64-byte boundary, owned.
    float* queryLanes = nullptr;

    PivotSearch() = default;
    ~PivotSearch();
    PivotSearch(const PivotSearch&) = delete;
    PivotSearch& operator=(const PivotSearch&) = delete;
};

using PivotSearchHandle = std::unique_ptr<PivotSearch>;

// A new search state for index (any time after the build), to be destroyed
// before the index.
PivotSearchHandle createPivotSearch(const PivotIndex* index);

// Excludes row (0 .. nRows - 1) from every later search with search, or lets
// it back in; never while a search with it runs.
void setRowExcluded(PivotSearch* search, int row, bool excluded);

// Up to k (1 .. 255) nearest rows of row (which must be in the index), among
// the rows in the index that are not excluded from search, whose distance
// to row is strictly greater than minDist and, when onlyHigherRows is true,
// whose row number is greater than row. The query row itself is never a
// result. neighbourRows and neighbourDistances have room for k entries: the
// first entries, as many as returned, receive the neighbours in ascending
// order of distance (equal distances in the order found); the remaining
// distance entries hold 1e300, the remaining row entries are unspecified.
// Distances are the index's distance as it returns them (squared for
// SquaredEuclidean). Returns the number found, 0 .. k. Only reads the index:
// threads may search one index at once, each with its own PivotSearch.
int findNeighbours(PivotSearch* search, int row, int k, int* neighbourRows, double* neighbourDistances, double minDist,
                   bool onlyHigherRows);
