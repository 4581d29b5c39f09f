#pragma once
// Graph grouping of the DatasetReduction action (algo 0).
//
// Every row is linked to its 10 nearest rows with higher row numbers
// (arcs). The arcs are taken from the shortest to the longest, and the
// groups at an arc's two ends are joined (union-find) whenever the joined
// group holds at most reductionFactor rows; a group that reaches exactly
// reductionFactor rows is closed and its members leave the pivot index, the
// ones not on the closing arc lazily, when an arc touches them. A row whose
// arcs have all been refused gets longer arcs from a fresh search, taken in
// their turn among the waiting arcs (ArcQueue.h). At the end every row still
// alone joins one common group, and groups are numbered 0, 1, ... in the
// order of their root rows. The potential is the sum of the lengths of the joining arcs
// (Euclidean for SquaredEuclidean).
//
// Threads: only the neighbour lists run in parallel (on the thread count set
// by the caller); the arc loop, the fresh searches and every removal from the
// index run on the calling thread. Logs at level 3: the neighbour lists' lines,
// "   Groups %1/%2 created - ..." every 10000 closed groups and
// "Potential=%1 - Mean Error=%2" once the arcs are walked.

#include "common/Allocation.h"
#include "host/RunSignal.h"

#include <cstdint>

struct GraphGroupingSettings {
    int nVars = 1;
    int distanceDefinition = 0;
    int reductionFactor = 1; // 1 .. 255
    int nAxes = 10;          // the pivot index's axes (the m setting)
    int maxNeighbour = 300;
    int seed = 0; // seeds the neighbour lists
};

// The segment of each of rows[0 .. nRows - 1] (row vectors of settings.nVars
// values), nRows >= 1. Draws from the shared generator (the pivot index's
// start), which the caller has seeded. Null when signal ended the run.
MallocHandle<std::int32_t> runGraphGrouping(const float* const* rows, int nRows, const GraphGroupingSettings& settings,
                                            const RunSignal& signal);
