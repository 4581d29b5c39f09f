#pragma once
// Graph grouping of the DatasetReduction action (algo 0).
//
// Every row is linked to its 10 nearest rows with higher row numbers
// (arcs). The arcs are taken from the shortest to the longest, and the
// groups at an arc's two ends are joined (union-find) whenever the joined
// group holds at most reductionFactor rows; a group that reaches exactly
// reductionFactor rows is closed and its members leave the pivot index, the
// ones not on the closing arc lazily, when an arc touches them. A row whose
// arcs have all been refused gets longer arcs from a fresh search, merged
// into the unprocessed arcs. At the end every row still alone joins one
// common group, and groups are numbered 0, 1, ... in the order of their root
// rows. The potential is the sum of the lengths of the joining arcs
// (Euclidean for SquaredEuclidean).
//
// Threads: only the neighbour lists run in parallel (on the thread count set
// by the caller); the arc loop, the fresh searches and every removal from the
// index run on the calling thread.

class DatasetReduction;

// false: action.rowSegments holds every row's segment (action.resultBlock
// owns it) and output pin 0's two columns are declared; true: the host ended
// the run, nothing is declared. Frees the row vectors either way.
bool runGraphGrouping(DatasetReduction& action);
