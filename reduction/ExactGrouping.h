#pragma once
// Graph grouping from exact neighbour lists, in rounds (DatasetReduction's
// algo 3): the opt-in method whose cost does not depend on the shape of the
// table.
//
// A round takes the exact k nearest rows (ExactNeighbours.h, k = 9 +
// reductionFactor, at most 255, so that a row sees at least 10 rows outside
// its own group) of every row still in an open group, among those rows only.
// Its arcs are taken from the shortest to the longest (equal lengths by
// their lower, then higher row number), and the groups at an arc's two ends
// are joined (union-find) whenever the joined group holds at most
// reductionFactor rows; a group that reaches exactly reductionFactor rows is
// closed, and its rows take no part in the next rounds. Once a round joins
// nothing, the next rounds look for each open row's nearest rows among the
// rows of the open groups of at most reductionFactor / 2 rows only (any two
// of those may join, and a larger group may take one), so that a group
// whose nearest rows lie in groups too large to join finds one farther
// away. The rounds end when such a round joins nothing, when at most one
// row is left in the open groups, or after maxExactRounds rounds. Every group keeps its rows (a group left open
// is a segment of fewer rows); groups are numbered 0, 1, ... in the order of
// their lowest row. The potential is the sum of the lengths of the joining
// arcs (Euclidean for SquaredEuclidean).
//
// Cost: each round one exact neighbour search per open row (a kd-tree in a
// few variables, O(k log n) a row) and a sort of its arcs; at most
// maxExactRounds rounds, so O(n log n) on every table for a fixed factor,
// whatever the scales, repeated rows or factor. The segments are not those
// of algo 0: the arcs of a round are exact, not the pivot index's, and no
// fresh search looks beyond a refused arc.
//
// Threads: the neighbour lists run on the thread count set by the caller; the
// arc walk on the calling thread. Logs at level 3 the neighbour lists' lines
// of every round, "   Round %1: %2 rows in open groups, %3 joined" after each
// round and "Potential=%1 - Mean Error=%2" at the end.

#include "common/Allocation.h"
#include "host/RunSignal.h"

#include <cstdint>

constexpr int maxExactRounds = 32;

struct ExactGroupingSettings {
    int nVars = 1;
    int distanceDefinition = 0;
    int reductionFactor = 1; // 1 .. 255
    int seed = 0;
};

// The segment of each of rows[0 .. nRows - 1] (row vectors of settings.nVars
// values, 16-byte aligned; only read), nRows >= 1. Null when signal ended the
// run.
MallocHandle<std::int32_t> runExactGrouping(const float* const* rows, int nRows, const ExactGroupingSettings& settings,
                                            const RunSignal& signal);
