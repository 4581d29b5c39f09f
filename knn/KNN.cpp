#include "KNN.h"

#include "common/Allocation.h"
#include "common/SharedEscaper.h"
#include "host/HostVariables.h"
#include "host/RunObserver.h"
#include "host/RunReport.h"
#include "host/MainUI.h"
#include "intake/RowVectorCells.h"
#include "intake/VariableSpreads.h"
#include "kernels/DistanceFunction.h"
#include "kernels/ExactNeighbours.h"
#include "kernels/PivotIndex.h"
#include "kernels/RunThreads.h"
#include "settings/ActionSettingsTables.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

// Result rows between two reports of the writing phase's share.
constexpr int writingReportStep = 4096;

// A flag cell is set unless it reads as exactly 0. A cell that is no number
// (empty, nan, a word) has no meaning as a flag: it is refused (false), where
// it once counted as set and silently made the row a query or a candidate.
bool readFlag(const OneRow* row, int column, bool* flag) {
    *flag = true;
    if (column < 0) return true;
    bool ok = false;
    const double value = row->colAsDouble(column, &ok);
    if (!ok || std::isnan(value)) return false;
    *flag = value != 0.0;
    return true;
}

} // namespace

KNN::KNN(XMLNode node, GlobalParameters* parameters) : ActionItem(node, parameters) {
    unheldSettings = readSettingFields(settingsTable(), node, boundSettings());
    variables = fromXMLSL(node);
}

const ActionSettingsTable& KNN::settingsTable() {
    return *settingsTableOf(u"KNN");
}

std::vector<BoundSetting> KNN::boundSettings() {
    return {{"distanceDefinition", &distanceDefinition},
            {"primaryKey", &primaryKey},
            {"from", &from},
            {"to", &to},
            {"m", &m},
            {"ncpu", &ncpu},
            {"algo", &algo},
            {"seed", &seed},
            {"minDist", &minDist},
            {"blockSize", &blockSize},
            {"k", &k},
            {"maxNeighbour", &maxNeighbour},
            {"optimisticStop", &optimisticStop},
            {"standardise", &standardise},
            {"neighbourKeys", &neighbourKeys},
            {"longFormat", &longFormat}};
}

KNN::~KNN() = default;

QString KNN::getTypeName() {
    return QStringLiteral("KNN");
}

ActionItem* KNN::createFromXML(XMLNode node, GlobalParameters* parameters) {
    return new KNN(node, parameters);
}

void KNN::saveToXML(std::wostream& stream, const QString& text) {
    ToXMLStringTool& escaper = sharedEscaper();
    saveAI(stream, text, minDist == Defaults::minDist ? 2.08 : 2.43);
    writeSettingFields(settingsTable(), stream, boundSettings(), escaper);
    stream << L">\n";
    toXML(variables, stream);
    stream << L"\n</KNN>\n";
    escaper.freeBuffer();
}

bool KNN::prepareCompute() {
    firstCall = true;
    searched = false;
    outputCount = 0;
    longRank = 0;
    totalRows = 0;
    neighbourLists.clear();
    rowBlocks.clear();

    // Every refused setting is reported before the run is refused; the
    // settings without words of their own here get the table's range.
    bool refused = false;
    QStringList named; // the settings refused below
    const auto refuse = [this, &refused, &named](const char* name, const QString& text) {
        refused = failRun(*this, text);
        named << QLatin1String(name);
    };
    for (const QString& text : unheldSettings) refuse("", QStringLiteral("\nERROR KNN: ") + text);
    if (distanceDefinition == earthDefinition && variables.size() != 2)
        refused = failRun(*this, QStringLiteral("\nERROR: Earth distance is not defined using 2 variables "
                                                "(latitude&longitude)"));
    // Without a variable every distance is 0 and the neighbours are arbitrary.
    if (variables.isEmpty())
        refused =
            failRun(*this, QStringLiteral("\nERROR KNN: the variable list is empty: at least 1 variable is needed"));
    if (k < 1 || k > maxK) refuse("k", QStringLiteral("\nERROR k=%1 must be between 1 and %2").arg(k).arg(maxK));
    if (!knnMethodOf(algo))
        refuse("algo", QStringLiteral("\nERROR algo=%1 must be 0 (pivot index, approximate) or 1 (exact)").arg(algo));
    if (m < 1) refuse("m", QStringLiteral("\nERROR m=%1 must be at least 1").arg(m));
    if (blockSize < 1) refuse("blockSize", QStringLiteral("\nERROR blockSize=%1 must be at least 1").arg(blockSize));
    // The early stop compares bounds with this factor: NaN or an infinity
    // would silently turn the stop off or make it stop at once.
    if (!std::isfinite(optimisticStop))
        refuse("optimisticStop",
               QStringLiteral("\nERROR optimisticStop=%1 must be a finite number").arg(optimisticStop));
    for (const QString& text : settingRangeRefusals(settingsTable(), boundSettings(), named))
        refuse("", QStringLiteral("\nERROR KNN: ") + text);
    if (standardise && distanceDefinition == earthDefinition)
        refuse("standardise", QStringLiteral("\nERROR KNN: standardise=1 does not apply to the Earth distance "
                                             "(latitude and longitude are angles, not scaled values)"));
    if (!refused && !variables.isEmpty()) {
        const QString memory = blockMemoryRefusal(blockSize, int(variables.size()));
        if (!memory.isEmpty()) refuse("blockSize", QStringLiteral("\nERROR KNN: ") + memory);
    }
    return refused;
}

// Output cells point into neighbourLists, so this may run only after the last result row has been
// consumed; computeKNN therefore calls it one call after writing that row.
bool KNN::releaseComputeMemory() {
    neighbourLists.clear();
    keyTexts.clear();
    rowBlocks.clear();
    variableColumns.clear();
    fromFlags.clear();
    toFlags.clear();
    rowBuffer.deepReset(0);
    return false;
}

void KNN::installComputeFunction() {
    // All of computeKNN runs inside runWithAllocationPolicy, so allocations added there come under
    // it too. The cast relies on the action passed in being a KNN.
    computeFunction = [](ActionItem* action) {
        return runWithAllocationPolicy([action] { return static_cast<KNN*>(action)->computeKNN(); });
    };
}

bool KNN::computeKNN() {
    OneRow* row = getNextRowFromInPin(0);
    if (firstCall) {
        if (!row) return true; // empty input: no output at all
        if (declareOutputAndFindColumns(row)) return true;
    }
    if (!row) {
        if (!searched) {
            searched = true;
            if (runKNNSearch()) return true;
        }
        if (longFormat) return writeLongRow();
        if (outputCount >= totalRows) {
            releaseComputeMemory();
            return true;
        }
        return writeResultRow();
    }
    return bufferRow(row);
}

// The columns of a wide result row (one row per input row): the key, then
// "This_Idx" unless keys replace the numbers, then per neighbour its number,
// its key or both, and its distance.
KNN::WideColumns KNN::wideColumns() const {
    WideColumns c;
    const bool numbers = neighbourKeys != keysInstead;
    const bool keys = neighbourKeys != numbersOnly;
    c.thisIndex = numbers ? 1 : -1;
    c.first = numbers ? 2 : 1;
    c.stride = 1 + int(numbers) + int(keys);
    c.index = numbers ? 0 : -1;
    c.key = keys ? int(numbers) : -1;
    c.distance = c.stride - 1;
    c.count = c.first + k * c.stride;
    return c;
}

// True: the call ends here (sample row written, or a column is missing).
bool KNN::declareOutputAndFindColumns(OneRow* row) {
    OneRow* out = getOutputRowForOutputPin(0);
    if (longFormat) {
        // One row per neighbour: the row's key, the neighbour's rank, its
        // key and its distance.
        out->setNumberOfColumns(4);
        out->setColName(0, primaryKey);
        out->setColName(1, QStringLiteral("Rank"));
        out->setMetaType(1, MetaInfo(MetaInfo::Key, -1));
        out->setColName(2, QStringLiteral("NN_Key"));
        out->setColName(3, QStringLiteral("NN_Dist"));
        out->setMetaType(3, MetaInfo(MetaInfo::Double, -1));
    } else {
        const WideColumns c = wideColumns();
        out->setNumberOfColumns(c.count);
        out->setColName(0, primaryKey);
        if (c.thisIndex >= 0) {
            out->setColName(c.thisIndex, QStringLiteral("This_Idx"));
            out->setMetaType(c.thisIndex, MetaInfo(MetaInfo::Key, -1));
        }
        for (int i = 1; i <= k; ++i) {
            const int base = c.first + (i - 1) * c.stride;
            if (c.index >= 0) {
                out->setColName(base + c.index, QStringLiteral("NN_Idx_%1").arg(i));
                out->setMetaType(base + c.index, MetaInfo(MetaInfo::Key, -1));
            }
            if (c.key >= 0) out->setColName(base + c.key, QStringLiteral("NN_Key_%1").arg(i));
            out->setColName(base + c.distance, QStringLiteral("NN_Dist_%1").arg(i));
            out->setMetaType(base + c.distance, MetaInfo(MetaInfo::Double, -1));
        }
    }

    if (!mustComputeFull()) {
        rowBuffer.reset();
        out->setColAsString(0, rowBuffer, QStringLiteral("a"));
        for (int c = out->getNumberOfColumns() - 1; c >= 1; --c) out->setNull(c);
        if (longFormat)
            out->setColAsKey(1, rowBuffer, 1);
        else if (wideColumns().thisIndex >= 0)
            out->setColAsKey(1, rowBuffer, 0);
        setRowReadyForOutput(0);
        return true;
    }

    firstCall = false;
    bool variableMissing = false;
    variableColumns.clear();
    for (const QString& name : variables) {
        const int column = row->getIndexOfColumn(name);
        variableColumns.append(column);
        if (column < 0) variableMissing = failRun(*this, missingColumnText(name, 0));
    }

    keyColumn = row->getIndexOfColumn(primaryKey);
    if (keyColumn < 0) return failRun(*this, missingColumnText(primaryKey, 0));

    fromColumn = from.isEmpty() ? -1 : row->getIndexOfColumn(from);
    // A filter left out would give a result for rows the user kept out: the
    // run fails instead.
    if (fromColumn < 0 && !from.isEmpty())
        variableMissing = failRun(*this, missingColumnText(from, 0) + QStringLiteral(" (the from setting)"));
    toColumn = to.isEmpty() ? -1 : row->getIndexOfColumn(to);
    if (toColumn < 0 && !to.isEmpty())
        variableMissing = failRun(*this, missingColumnText(to, 0) + QStringLiteral(" (the to setting)"));
    fromFlags.clear();
    toFlags.clear();

    if (variableMissing) return true;
    rowBlocks.start(int(variables.size()), blockSize);
    return false;
}

// False: the row was buffered or dropped; true: it holds a value that is not
// a number and the run fails.
bool KNN::bufferRow(OneRow* row) {
    bool isCandidate = true, isQuery = true;
    for (const auto& [column, setting, flag] :
         {std::tuple{toColumn, "to", &isCandidate}, std::tuple{fromColumn, "from", &isQuery}})
        if (!readFlag(row, column, flag))
            return failRun(*this, QStringLiteral("\nERROR the %1 flag column '%2' is not a number: '%3' (a flag is 0 "
                                                 "or another number)")
                                      .arg(QLatin1String(setting), row->getColName(column),
                                           cellForMessage(row->col(column))));
    if (!isCandidate && !isQuery) return false;
    if (toColumn >= 0) toFlags.append(isCandidate ? 1 : 0);
    if (fromColumn >= 0) fromFlags.append(isQuery ? 1 : 0);
    keyTexts.append(detach(row->col(keyColumn)));

    const QString refusal = readRowVector(*row, variables, variableColumns, distanceDefinition, rowBlocks.openRow());
    if (!refusal.isEmpty()) return failRun(*this, refusal);
    rowBlocks.commitRow();
    return false;
}

bool KNN::writeResultRow() {
    const int r = outputCount;
    const WideColumns c = wideColumns();
    OneRow* out = getOutputRowForOutputPin(0);
    rowBuffer.reset();
    out->setColAsString(0, rowBuffer, keyTexts[r]);
    if (c.thisIndex >= 0) out->setColAsKey(c.thisIndex, rowBuffer, std::uint32_t(r));
    setRowReadyForOutput(0);
    if (r % writingReportStep == 0) reportProgress(observer, RunPhase::writing, r, totalRows);

    const void** cells = out->getAllColForWrite();
    int found = 0;
    if (fromColumn < 0 || fromFlags[std::size_t(r)]) {
        found = neighbourLists.counts[r];
        const int* rowNumbers = neighbourLists.neighbourRows[r];
        const double* distances = neighbourLists.distances[r];
        for (int j = 0; j < found; ++j) {
            const int base = c.first + j * c.stride;
            if (c.index >= 0) cells[base + c.index] = rowNumbers + j;
            if (c.key >= 0) out->setColAsString(base + c.key, rowBuffer, keyTexts[rowNumbers[j]]);
            cells[base + c.distance] = distances + j;
        }
    }
    for (int column = c.first + found * c.stride; column < c.count; ++column) cells[column] = nullptr;
    ++outputCount;
    return false;
}

// The long format's next row: the next neighbour of the current row, or of
// the next row that has one. True once every neighbour is written.
bool KNN::writeLongRow() {
    while (outputCount < totalRows) {
        const int r = outputCount;
        const int found = fromColumn < 0 || fromFlags[std::size_t(r)] ? int(neighbourLists.counts[r]) : 0;
        if (longRank >= found) {
            ++outputCount;
            longRank = 0;
            if (outputCount % writingReportStep == 0)
                reportProgress(observer, RunPhase::writing, outputCount, totalRows);
            continue;
        }
        const int j = longRank++;
        OneRow* out = getOutputRowForOutputPin(0);
        rowBuffer.reset();
        out->setColAsString(0, rowBuffer, keyTexts[r]);
        out->setColAsKey(1, rowBuffer, std::uint32_t(j + 1));
        out->setColAsString(2, rowBuffer, keyTexts[neighbourLists.neighbourRows[r][j]]);
        out->getAllColForWrite()[3] = neighbourLists.distances[r] + j;
        setRowReadyForOutput(0);
        return false;
    }
    releaseComputeMemory();
    return true;
}

// The figures of the lists for the host: the rows searched, those with
// fewer than k neighbours, and the distances of the first and of the k-th.
void KNN::reportListFigures() const {
    if (!observer) return;
    std::vector<double> first, kth;
    long long searched = 0, short_ = 0;
    for (int r = 0; r < totalRows; ++r) {
        if (fromColumn >= 0 && !fromFlags[std::size_t(r)]) continue;
        ++searched;
        const int found = neighbourLists.counts[r];
        if (found > 0) first.push_back(neighbourLists.distances[r][0]);
        if (found >= k)
            kth.push_back(neighbourLists.distances[r][k - 1]);
        else
            ++short_;
    }
    reportFigure(observer, "k", k);
    reportFigure(observer, "approximate", method() == KnnMethod::exact ? 0 : 1);
    reportFigure(observer, "rowsKept", totalRows);
    reportFigure(observer, "rowsSearched", double(searched));
    reportFigure(observer, "rowsWithFewerThanK", double(short_));
    reportSeries(observer, "firstDistance", first.data(), first.size());
    reportSeries(observer, "kthDistance", kth.data(), kth.size());
}

bool KNN::runKNNSearch() {
    totalRows = rowBlocks.rowCount();
    observer = runObserverOf(*this);
    if (totalRows > 0) {
        // The index keeps these pointers: they outlive it.
        const MallocHandle<const float*> rows(
            static_cast<const float**>(std::malloc(sizeof(float*) * std::size_t(totalRows))));
        checkAllocation(rows.get());
        rowBlocks.collectRowPointers(rows.get());
        const int nVars = int(variables.size());
        // Latitude and longitude are angles on one scale: the Earth kind is
        // neither measured nor standardised.
        if (distanceDefinition != earthDefinition) {
            const VariableSpreads spreads = measureSpreads(rows.get(), totalRows, nVars);
            if (standardise)
                standardiseRows(const_cast<float* const*>(rows.get()), totalRows, nVars, spreads);
            else if (const QString warning = spreadWarning(QStringLiteral("KNN"), variables, spreads);
                     !warning.isEmpty())
                warnRun(*this, warning);
        }
        // The neighbour lists are one allocation that k sets: refused, naming
        // k, when they cannot fit, rather than failing half-way through the
        // run. (The layout's size: allocateNeighbourLists.)
        const double listBytes = double(totalRows) * (17.0 + 12.0 * double(k));
        if (const double reach = double(memoryWithinReach()); listBytes > reach) {
            constexpr double gigabyte = 1024.0 * 1024.0 * 1024.0;
            return failRun(*this, QStringLiteral("\nERROR KNN: k=%1 for %2 rows needs %3 GB of neighbour lists, more "
                                                 "than the %4 GB within reach: give a smaller k")
                                      .arg(k)
                                      .arg(totalRows)
                                      .arg(listBytes / gigabyte, 0, 'f', 1)
                                      .arg(reach / gigabyte, 0, 'f', 1));
        }
        if (method() == KnnMethod::pivot)
            MainUI::addLog(LogLevel::progress,
                           QStringLiteral("KNN: algo 0 (the pivot index) gives approximate neighbour lists; "
                                          "--setting algo=1 gives the exact ones"));

        applyRunThreadCount(ncpu);

        // Text that is not a number means 0: duplicates are then kept out.
        const QByteArray minDistText = expandString(minDist).toUtf8();
        bool ok = false;
        double minimum = parseFiniteNumber(minDistText.constData(), std::size_t(minDistText.size()), &ok);
        if (!ok) minimum = 0;

        NeighbourListOptions options;
        options.k = k;
        options.minDist = minimum;
        options.seed = seed;
        options.fromFlags = fromColumn >= 0 ? &fromFlags : nullptr;
        options.toFlags = toColumn >= 0 ? &toFlags : nullptr;
        const RunSignal signal{&runStatus, &busyMark, observer};
        signal.progress(RunPhase::index);
        if (method() == KnnMethod::exact) {
            // The vectors lie in the action's own blocks, which nothing reads
            // after the search: the exact search may move them about.
            neighbourLists = computeExactNeighbourLists(
                totalRows, int(variables.size()), const_cast<float**>(rows.get()), distanceDefinition, options, signal);
        } else {
            const PivotIndexHandle index =
                buildPivotIndex(int(variables.size()), totalRows, rows.get(), m, maxNeighbour,
                                selectDistanceFunction(distanceDefinition), optimisticStop, signal);
            if (signal.isRunning()) neighbourLists = computeNeighbourLists(*index, options, signal);
        }
    }
    if (runStatus.load() != RunStatus::Running) return true;
    reportListFigures();
    reportProgress(observer, RunPhase::writing, 0, totalRows);
    return false;
}
