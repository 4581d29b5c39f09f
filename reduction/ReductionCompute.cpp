/*
 * Buffers the input rows, groups them once the input ends, and then hands out one result row per
 * call. computeDatasetReduction drives this: it returns false while there is more to do and true
 * when the run is over. runDatasetReduction turns the buffered vectors into segments through exact
 * grouping, graph grouping or k-means, and leaves the results in the action object, which carries
 * all state between calls. Result rows come out in input order, because key texts, segments and
 * distances share one row index.
 */
#include "ReductionCompute.h"

#include "DatasetReduction.h"
#include "ExactGrouping.h"
#include "GraphGrouping.h"
#include "KMeansReduction.h"
#include "SegmentMap.h"

#include "common/Allocation.h"
#include "common/Random.h"
#include "host/RunObserver.h"
#include "host/RunReport.h"
#include "intake/RowVectorCells.h"
#include "kernels/RunThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The graph grouping methods write the key and the segment only.
bool isGraphGrouping(ReductionMethod method) {
    // The graph branches of runDatasetReduction fill rowSegments only, so callers ask here before
    // they read rowDistances, segmentWeights or centers.
    return method == ReductionMethod::graph || method == ReductionMethod::exactGraph;
}

// Result rows between two reports of the writing phase's share.
constexpr int writingReportStep = 4096;

// Rows of the segment map a report draws.
constexpr int mapRows = 2000;

// The figures of the segments for the host: how many, and each one's rows;
// the sampled rows' places with their segments, and for k-means the
// centers' places.
void reportSegmentFigures(const DatasetReduction& a, const SegmentMap& map) {
    // Without an observer the map was never sampled either, so there is nothing to report.
    if (!a.observer) return;
    std::vector<double> sizes;
    for (int r = 0; r < a.nRows; ++r) {
        // The number of segments is not passed along, so the table grows to the highest segment
        // seen. Segments 0, 2, 2 give sizes 1, 0, 2: index s stays the segment number and a gap
        // stays 0.
        const std::size_t s = std::size_t(a.rowSegments[r]);
        if (s >= sizes.size()) sizes.resize(s + 1, 0.0);
        sizes[s] += 1.0;
    }
    // One entry per sampled row in the order of map.rows, to go with the coordinates in map.x and
    // map.y.
    std::vector<double> segmentOfSample;
    for (int r : map.rows) segmentOfSample.push_back(a.rowSegments[r]);
    reportSeries(a.observer, "mapX", map.x.data(), map.x.size());
    reportSeries(a.observer, "mapY", map.y.data(), map.y.size());
    reportSeries(a.observer, "mapSegment", segmentOfSample.data(), segmentOfSample.size());
    reportFigure(a.observer, "mapIsEarth", map.earth ? 1 : 0);
    // This loop needs sizes still indexed by segment number, to pick the matching center, so it
    // must come before the zero entries are erased below. The centers are still on the scale the
    // sampled rows had, standardised or not, so both land on the same map.
    if (!isGraphGrouping(a.method())) {
        std::vector<double> cx, cy;
        for (std::size_t s = 0; s < sizes.size(); ++s) {
            if (sizes[s] == 0.0) continue;
            double x = 0, y = 0;
            placeOnMap(map, a.centers[s], &x, &y);
            cx.push_back(x);
            cy.push_back(y);
        }
        reportSeries(a.observer, "centerX", cx.data(), cx.size());
        reportSeries(a.observer, "centerY", cy.data(), cy.size());
    }
    // A segment number no row took (k-means with an emptied center) is no segment.
    sizes.erase(std::remove(sizes.begin(), sizes.end(), 0.0), sizes.end());
    // With the gaps erased, sizes 1, 0, 2 report two segments with sizes 1 and 2; from here on an
    // index is no longer a segment number.
    reportFigure(a.observer, "segments", double(sizes.size()));
    reportSeries(a.observer, "segmentSizes", sizes.data(), sizes.size());
}

// First call: every missing column is reported before the run ends.
bool resolveColumns(DatasetReduction& a, const OneRow& row) {
    // Relies on failRun giving true. The loop goes on after a missing name, and a negative
    // position is still appended, which keeps variableColumns parallel to variables.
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
    // The key text and the vector of a row must be added together, since writeResultRow finds the
    // key by row number. A refused row leaves its key without a committed vector, which does no
    // harm because the caller ends the run.
    a.keyTexts.append(detach(row.col(a.keyColumn)));
    const QString refusal =
        readRowVector(row, a.variables, a.variableColumns, a.distanceDefinition, a.rowBlocks.openRow(), true);
    if (!refusal.isEmpty()) {
        failRun(a, refusal);
        return false;
    }
    a.rowBlocks.commitRow();
    return true;
}

// Column 1 is a key column because writeResultRow fills it with setColAsKey.
void declareGraphColumns(DatasetReduction& a) {
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->setNumberOfColumns(2);
    out->setColName(0, a.primaryKey);
    out->setColName(1, QStringLiteral("Segment"));
    out->setMetaType(1, MetaInfo(MetaInfo::Key, -1));
}

// Output pin 0: key, Segment, Segment_Weight, DistanceToClosestCenter and
// one coordinate column per variable; the distance and coordinate cells
// point at the action's own values, overwritten for every row.
void declareKMeansColumns(DatasetReduction& a) {
    const int nVars = int(a.variables.size());
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->setNumberOfColumns(nVars + 4);
    out->setColName(0, a.primaryKey);
    out->setColName(1, QStringLiteral("Segment"));
    out->setMetaType(1, MetaInfo(MetaInfo::Key, -1));
    out->setColName(2, QStringLiteral("Segment_Weight"));
    out->setMetaType(2, MetaInfo(MetaInfo::Key, -1));
    out->setColName(3, QStringLiteral("DistanceToClosestCenter"));
    out->setMetaType(3, MetaInfo(MetaInfo::Double, -1));
    for (int j = 0; j < nVars; ++j) {
        out->setColName(4 + j, a.centerPrefix + a.variables[j]);
        out->setMetaType(4 + j, MetaInfo(MetaInfo::Double, -1));
    }
    // Sized once here, because the cells below keep the addresses of its elements: resizing it
    // later would leave them dangling. With 2 variables there are 3 values, the distance and two
    // coordinates, behind cells 3, 4 and 5 of 6 columns.
    a.outputValues.fill(0.0, nVars + 1);
    const void** cells = out->getAllColForWrite();
    for (int j = 0; j <= nVars; ++j) cells[3 + j] = &a.outputValues[j];
}

// Writes row outputRowCount and steps the counter. The last row is made ready in the same call
// that returns true, so 3 rows return false, false, true.
bool writeResultRow(DatasetReduction& a) {
    a.rowBuffer.reset();
    const int r = a.outputRowCount;
    const std::int32_t s = a.rowSegments[r];
    OneRow* out = a.getOutputRowForOutputPin(0);
    out->setColAsString(0, a.rowBuffer, a.keyTexts[r]);
    out->setColAsKey(1, a.rowBuffer, std::uint32_t(s));
    if (!isGraphGrouping(a.method())) {
        out->setColAsKey(2, a.rowBuffer, a.segmentWeights[s]);
        double* values = a.outputValues.data();
        values[0] = std::sqrt(a.rowDistances[r]);
        const float* center = a.centers[std::size_t(s)];
        const int nVars = int(a.variables.size());
        // Turns a standardised center back into the units of the input: a coordinate of 1.5 with
        // deviation 2 and mean 10 is written as 13. The means are empty for the Earth distance,
        // whose centers are written as they are even when standardise is set.
        if (a.standardise && !a.spreads.means.empty())
            for (int j = 0; j < nVars; ++j)
                values[j + 1] = double(center[j]) * a.spreads.deviations[std::size_t(j)] + a.spreads.means[std::size_t(j)];
        else
            for (int j = 0; j < nVars; ++j) values[j + 1] = double(center[j]);
    }
    a.setRowReadyForOutput(0);
    // Reports at rows 0, 4096, 8192 and so on.
    if (r % writingReportStep == 0) reportProgress(a.observer, RunPhase::writing, r, a.nRows);
    if (++a.outputRowCount == a.nRows) {
        a.releaseRunMemory();
        return true;
    }
    return false;
}

} // namespace

// Each call takes one input row or, once the input is exhausted, writes one result row. An empty
// input ends at the first call, so the reduction has at least one row to work on.
bool computeDatasetReduction(ActionItem* action) {
    DatasetReduction& a = *static_cast<DatasetReduction*>(action);
    OneRow* row = a.getNextRowFromInPin(0);
    if (a.firstCall) {
        if (!row) return true;
        a.firstCall = false;
        // Without a column there is no cell to read: the run ends here.
        if (!resolveColumns(a, *row)) return true;
    }
    // bufferRow gives true for a stored row while true from here ends the run, hence the negation.
    if (row) return !bufferRow(a, *row);

    // outputRowCount is 0 only until the first result row is written, so the reduction runs once,
    // on the first call without an input row. True from it means failed or stopped, and no result
    // row follows.
    if (a.outputRowCount == 0 && runDatasetReduction(a)) return true;
    return writeResultRow(a);
}

// Returns true when the run is over without a result, and false when the segments are in place and
// the output columns declared. The generator is seeded before any grouping starts, as
// runKMeansReduction expects of its caller.
bool runDatasetReduction(DatasetReduction& a) {
    a.nRows = a.rowBlocks.rowCount();
    seedRandom(a.seed);
    const int nThreads = applyRunThreadCount(a.ncpu);
    MallocHandle<const float*> rows(static_cast<const float**>(std::malloc(std::size_t(a.nRows) * sizeof(float*))));
    checkAllocation(rows.get());
    collectRowPointers(a, rows.get());
    a.observer = runObserverOf(a);
    const RunSignal signal{&a.runStatus, &a.busyMark, a.observer};
    const int nVars = int(a.variables.size());
    // Latitude and longitude are angles on one scale: the Earth kind is
    // neither measured nor standardised.
    a.spreads = VariableSpreads();
    // standardiseRows changes the buffered vectors in place through these pointers, so the map
    // sample and the grouping below see standardised values. The spreads stay in the action
    // because writeResultRow needs them to undo this. Unstandardised variables get a warning
    // instead when spreadWarning returns a text.
    if (a.distanceDefinition != earthDefinition) {
        a.spreads = measureSpreads(rows.get(), a.nRows, nVars);
        if (a.standardise)
            standardiseRows(const_cast<float* const*>(rows.get()), a.nRows, nVars, a.spreads);
        else if (const QString warning = spreadWarning(QStringLiteral("DatasetReduction"), a.variables, a.spreads);
                 !warning.isEmpty())
            warnRun(a, warning);
    }
    // K is the smaller of newSize and the row count: with newSize 300000 and 1000 rows, up to 1000
    // centers are placed and hardly anything is reduced.
    if (!isGraphGrouping(a.method()) && a.newSize >= a.nRows)
        warnRun(a, QStringLiteral("DatasetReduction WARNING: newSize=%1 is at least the number of rows (%2): as many "
                                  "segments as rows may be made, up to one per row; give newSize the number of "
                                  "segments wanted")
                       .arg(a.newSize)
                       .arg(a.nRows));

    // Sampled before the reduction, which may leave the vectors in another
    // state; the segments are looked up after.
    const SegmentMap map = a.observer ? sampleSegmentMap(rows.get(), a.nRows, nVars,
                                                         a.distanceDefinition == earthDefinition, mapRows)
                                      : SegmentMap();
    // Both groupings end alike: the row vectors are not needed any more and
    // are freed before the result rows are written; the segments become the
    // result. True (finished) when the grouping was stopped.
    const auto keepGroups = [&](MallocHandle<std::int32_t> segments) {
        // The grouping has already finished when this runs, since its result is the argument. From
        // here on the vectors are gone; the report below manages with the segments and the map
        // sample.
        rows.reset();
        a.rowBlocks.clear();
        a.variableColumns.clear();
        if (!segments) return true;
        // resultBlock takes over the memory and rowSegments only points into it, so the two must
        // be replaced together.
        a.rowSegments = segments.get();
        a.resultBlock.reset(reinterpret_cast<char*>(segments.release()));
        declareGraphColumns(a);
        reportSegmentFigures(a, map);
        return false;
    };
    if (a.method() == ReductionMethod::exactGraph) {
        ExactGroupingSettings settings;
        settings.nVars = nVars;
        settings.distanceDefinition = a.distanceDefinition;
        settings.reductionFactor = a.reductionFactor;
        settings.seed = a.seed;
        return keepGroups(runExactGrouping(rows.get(), a.nRows, settings, signal));
    }
    if (a.method() == ReductionMethod::graph) {
        GraphGroupingSettings settings;
        settings.nVars = nVars;
        settings.distanceDefinition = a.distanceDefinition;
        settings.reductionFactor = a.reductionFactor;
        settings.nAxes = a.m;
        settings.maxNeighbour = a.maxNeighbour;
        settings.seed = a.seed;
        signal.progress(RunPhase::index);
        return keepGroups(runGraphGrouping(rows.get(), a.nRows, settings, signal));
    }

    KMeansSettings settings;
    settings.nVars = nVars;
    settings.distanceDefinition = a.distanceDefinition;
    settings.newSize = a.newSize;
    settings.smartCenters = a.method() == ReductionMethod::smartCenters;
    settings.nRetry = a.nRetry;
    settings.smartRetry = a.smartRetry;
    settings.nIter = a.nIter;
    settings.maxDistance = a.maxDistance;
    settings.nThreads = nThreads;
    // Refuses before the centers are allocated. The message counts in units of 1024 cubed bytes,
    // so 3221225472 bytes read as 3.00 GB.
    if (const double bytes = kMeansCenterBytes(a.nRows, settings), reach = double(memoryWithinReach());
        bytes > reach) {
        constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
        return failRun(a, QStringLiteral("\nERROR DatasetReduction: newSize=%1 for %2 rows on %3 threads needs %4 GB "
                                         "of centers, more than the %5 GB within reach: give a smaller newSize")
                              .arg(a.newSize)
                              .arg(a.nRows)
                              .arg(nThreads)
                              .arg(bytes / gigabyte, 0, 'f', 2)
                              .arg(reach / gigabyte, 0, 'f', 2));
    }
    std::optional<KMeansResult> result = runKMeansReduction(rows.get(), a.nRows, settings, signal);
    // An empty result means that the signal ended the run, so it finishes without result rows.
    if (!result) return true;
    // rowDistances and rowSegments point into this block, so it must be kept as long as they are
    // read.
    a.resultBlock = std::move(result->block);
    a.rowDistances = result->rowDistances;
    a.rowSegments = result->rowSegments;
    a.segmentWeights = std::move(result->segmentWeights);
    a.centers = std::move(result->centers);
    declareKMeansColumns(a);
    reportSegmentFigures(a, map);
    return false;
}

// The caller provides room for one pointer per buffered row, as runDatasetReduction does with
// nRows entries.
void collectRowPointers(const DatasetReduction& a, const float** rows) {
    a.rowBlocks.collectRowPointers(rows);
}
