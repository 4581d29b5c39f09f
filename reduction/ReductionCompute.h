#pragma once
// Row intake and segment output of the DatasetReduction action.
//
// computeDatasetReduction is the action's compute callback: each call buffers
// one row of input pin 0 as a row vector; the call that finds the input
// exhausted runs the reduction; that call and every later one write one
// result row to output pin 0, in input order. false = call again, true =
// finished (or failed: hasError 1, runStatus Failed). Runs on the host's thread of
// the action.

class ActionItem;
class DatasetReduction;

bool computeDatasetReduction(ActionItem* action);

// Seeds the shared generator with the seed setting, sets the OpenMP thread
// count from ncpu (nested parallelism off) and runs the reduction chosen by
// algo. true = the run must stop; false = the result arrays are ready and the
// output columns are declared.
bool runDatasetReduction(DatasetReduction& action);

// rows: room for action.nRows pointers; receives every buffered row vector in
// row order.
void collectRowPointers(const DatasetReduction& action, const float** rows);
