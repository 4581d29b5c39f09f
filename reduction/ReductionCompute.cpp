#include "ReductionCompute.h"

#include "DatasetReduction.h"
#include "GraphGrouping.h"
#include "KMeansReduction.h"

#include "common/Random.h"
#include "host/RunReport.h"
#include "intake/RowVectorCells.h"
#include "kernels/RunThreads.h"

#include <cmath>

namespace {

// First call: every missing column is reported before the run ends.
bool resolveColumns(DatasetReduction& a, const OneRow& row) {
    bool missing = false;
    a.variableColumns.clear();
    for (const QString& name : a.variables) {
        const int position = row.getIndexOfColumn(name);
        a.variableColumns.append(position);
        if (position < 0) missing = failRun(a, missingColumnText(name, 0));
    }
    a.keyColumn = row.getIndexOfColumn(a.primaryKey);
    if (a.keyColumn < 0) missing = failRun(a, missingColumnText(a.primaryKey, 0));
    return !missing;
}

// false: a cell could not be stored (reported); the row is not counted.
bool bufferRow(DatasetReduction& a, const OneRow& row) {
    a.keyTexts.append(detach(row.col(a.keyColumn)));
    const QString refusal =
        readRowVector(row, a.variables, a.variableColumns, a.distanceDefinition, a.rowBlocks.openRow());
    if (!refusal.isEmpty()) {
        failRun(a, refusal);
        return false;
    }
    a.rowBlocks.commitRow();
    return true;
}

bool writeResultRow(DatasetReduction& a) {
    a.rowBuffer.reset();
    const int r = a.outputRowCount;
    const std::int32_t s = a.rowSegments[r];
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->setColAsString(0, a.rowBuffer, a.keyTexts[r]);
    out->setColAsKey(1, a.rowBuffer, std::uint32_t(s));
    if (a.algo != 0) {
        out->setColAsKey(2, a.rowBuffer, a.segmentWeights[s]);
        double* values = a.outputValues.data();
        values[0] = std::sqrt(a.rowDistances[r]);
        const float* center = a.centers[s];
        const int nVars = int(a.variables.size());
        for (int j = 0; j < nVars; ++j) values[j + 1] = double(center[j]);
    }
    a.setRowReadyForOutput(0);
    if (++a.outputRowCount == a.nRows) {
        a.releaseRunMemory();
        return true;
    }
    return false;
}

} // namespace

bool computeDatasetReduction(ActionItem* action) {
    DatasetReduction& a = *static_cast<DatasetReduction*>(action);
    OneRow* row = a.getNextRowFromInPin(0);
    if (a.firstCall) {
        if (!row) return true;
        a.firstCall = false;
        // Without a column there is no cell to read: the run ends here.
        if (!resolveColumns(a, *row)) return true;
    }
    if (row) return !bufferRow(a, *row);

    if (a.outputRowCount == 0 && runDatasetReduction(a)) return true;
    return writeResultRow(a);
}

bool runDatasetReduction(DatasetReduction& a) {
    a.nRows = a.rowBlocks.rowCount();
    seedRandom(a.seed);
    const int t = applyRunThreadCount(a.ncpu);
    if (a.algo != 0) return runKMeansReduction(a, t);
    return runGraphGrouping(a);
}

void collectRowPointers(const DatasetReduction& a, const float** rows) {
    a.rowBlocks.collectRowPointers(rows);
}
