/*
 * Connects the reduction action to its host: settings come in from an XML node and go back out, a
 * run is checked before it starts, and the run's memory is released after it. One list of bound
 * fields drives reading, saving and range checking, so the three cannot disagree about which
 * settings exist. prepareCompute clears the previous run's state, collects every refusal, and
 * starts the row blocks only when there is none. The rows themselves are handled by
 * computeDatasetReduction, which the installed callback runs under the allocation policy.
 */
#include "DatasetReduction.h"

#include "KMeansReduction.h"
#include "ReductionCompute.h"

#include "common/Allocation.h"
#include "common/SharedEscaper.h"
#include "host/RunReport.h"
#include "settings/ActionSettingsTables.h"

#include <cmath>
#include <cstdlib>

DatasetReduction::DatasetReduction(XMLNode node, GlobalParameters* parameters) : ActionItem(node, parameters) {
    // Values that do not fit their fields are only remembered here, since a constructor cannot
    // refuse a run; prepareCompute turns each into an error message.
    unheldSettings = readSettingFields(settingsTable(), getNode(), boundSettings());
    variables = fromXMLSL(getNode());
}

// The name must have an entry in the settings tables, because the result is dereferenced directly.
const ActionSettingsTable& DatasetReduction::settingsTable() {
    return *settingsTableOf(u"DatasetReduction");
}

// The pointers lead into this very object, so the list must not outlive the action. A new setting
// needs an entry here to be read, saved and range-checked.
std::vector<BoundSetting> DatasetReduction::boundSettings() {
    return {{"newSize", &newSize},
            {"distanceDefinition", &distanceDefinition},
            {"maxDistance", &maxDistance},
            {"primaryKey", &primaryKey},
            {"smartRetry", &smartRetry},
            {"nRetry", &nRetry},
            {"nIter", &nIter},
            {"ncpu", &ncpu},
            {"seed", &seed},
            {"algo", &algo},
            {"blockSize", &blockSize},
            {"m", &m},
            {"maxNeighbour", &maxNeighbour},
            {"reductionFactor", &reductionFactor},
            {"standardise", &standardise},
            {"centerPrefix", &centerPrefix}};
}

QString DatasetReduction::getTypeName() {
    return QStringLiteral("DatasetReduction");
}

void DatasetReduction::saveToXML(std::wostream& stream, const QString& text) {
    saveAI(stream, text, saveVersion);
    writeSettingFields(settingsTable(), stream, boundSettings(), sharedEscaper());
    // The attributes belong inside the start tag, so they have to be written before this bracket
    // closes it; the variable list then becomes the element's content.
    stream << L">\n";
    toXML(variables, stream);
    stream << L"\n</DatasetReduction>\n";
    sharedEscaper().freeBuffer();
}

namespace {

// Frees the result block, the weights and the centers, whoever left them.
void freeResult(DatasetReduction& a) {
    // rowDistances and rowSegments point into this block, so they are cleared along with it and
    // cannot dangle.
    a.resultBlock.reset();
    a.rowDistances = nullptr;
    a.rowSegments = nullptr;
    a.segmentWeights.reset();
    a.centers.reset();
}

} // namespace

// Returns true when the run is refused. Refusals accumulate instead of returning at the first one:
// newSize=0 together with nIter=0 gives two messages in a single attempt.
bool DatasetReduction::prepareCompute() {
    firstCall = true;
    outputRowCount = 0;
    nRows = 0;
    keyColumn = -1;
    releaseRunMemory(); // what a run that ended early may have left

    // Every limit a run relies on, each refusal naming the value and the
    // limit; all of them are reported before the run is refused.
    QStringList refusals;
    // Handed to settingRangeRefusals below, so that a setting already refused here is not reported
    // a second time.
    QStringList named; // the settings refused in words of their own
    for (const QString& text : unheldSettings) refusals << QStringLiteral("\nERROR DatasetReduction: ") + text;
    const auto atLeastOne = [&refusals, &named](const char* name, int value) {
        if (value < 1) {
            refusals << QStringLiteral("\nERROR DatasetReduction: %1=%2 is below the minimum of 1")
                            .arg(QLatin1String(name))
                            .arg(value);
            named << QLatin1String(name);
        }
    };
    atLeastOne("newSize", newSize);
    atLeastOne("nRetry", nRetry);
    atLeastOne("nIter", nIter);
    atLeastOne("blockSize", blockSize);
    atLeastOne("reductionFactor", reductionFactor);
    // One byte counts up to 255; a group of 256 rows would wrap to 0.
    if (reductionFactor > 255) {
        refusals << QStringLiteral("\nERROR DatasetReduction: reductionFactor=%1 is above the maximum of 255 "
                                   "(group sizes are held in one byte)")
                        .arg(reductionFactor);
        named << QStringLiteral("reductionFactor");
    }
    // method() falls back to graph grouping for an unknown number, so without this refusal algo=9
    // would run as algo 0 unnoticed.
    if (!reductionMethodOf(algo)) {
        refusals << QStringLiteral("\nERROR DatasetReduction: algo=%1 is not one of 0 (graph grouping), "
                                   "1 (random centers), 2 (smart centers) or 3 (graph grouping from exact "
                                   "neighbour lists)")
                        .arg(int(algo));
        named << QStringLiteral("algo");
    }
    // k-means compares the rows' distances with it: NaN would never match.
    if (!std::isfinite(maxDistance)) {
        refusals << QStringLiteral("\nERROR DatasetReduction: maxDistance=%1 must be a finite number").arg(maxDistance);
        named << QStringLiteral("maxDistance");
    }
    for (const QString& text : settingRangeRefusals(settingsTable(), boundSettings(), named))
        refusals << QStringLiteral("\nERROR DatasetReduction: ") + text;
    if (standardise && distanceDefinition == earthDefinition)
        refusals << QStringLiteral("\nERROR DatasetReduction: standardise=1 does not apply to the Earth distance "
                                   "(latitude and longitude are angles, not scaled values)");
    if (variables.isEmpty())
        refusals << QStringLiteral("\nERROR DatasetReduction: the variable list is empty: at least 1 variable is "
                                   "needed");
    // The Earth distance reads a latitude and a longitude and nothing else.
    if (distanceDefinition == earthDefinition && variables.size() != 2)
        refusals << QStringLiteral("\nERROR: Earth distance is not defined using 2 variables (latitude&longitude)");
    // The memory check works from blockSize and the number of variables, so it waits until both
    // have passed the checks above.
    if (refusals.isEmpty()) {
        const QString memory = blockMemoryRefusal(blockSize, int(variables.size()));
        if (!memory.isEmpty()) refusals << QStringLiteral("\nERROR DatasetReduction: ") + memory;
    }
    for (const QString& text : refusals) failRun(*this, text);
    // From here on the run is accepted: the warnings below leave the return value false.
    if (!refusals.isEmpty()) return true;

    // Graph grouping joins rows into groups of at most reductionFactor rows;
    // at 1 every row stays alone, and the rows left alone share one segment.
    if (method() == ReductionMethod::graph && reductionFactor == 1)
        warnRun(*this, QStringLiteral("DatasetReduction WARNING: reductionFactor=1 with graph grouping (algo 0) "
                                      "leaves every row alone, so all rows share one segment: give "
                                      "reductionFactor 2 or more (the largest group)"));
    if (method() == ReductionMethod::exactGraph && reductionFactor == 1)
        warnRun(*this, QStringLiteral("DatasetReduction WARNING: reductionFactor=1 with graph grouping (algo 3) "
                                      "leaves every row in a segment of its own: give reductionFactor 2 or more "
                                      "(the largest group)"));

    // Comes last, so a refused run never starts the blocks, and after releaseRunMemory, which
    // would clear them again.
    rowBlocks.start(int(variables.size()), blockSize);
    return false;
}

// Can be repeated: a second call finds the handles and lists already empty. That lets
// prepareCompute, the compute callback and releaseComputeMemory each call it without knowing who
// came first.
void DatasetReduction::releaseRunMemory() {
    freeResult(*this);
    keyTexts.clear();
    rowBlocks.clear();
    variableColumns.clear();
}

bool DatasetReduction::releaseComputeMemory() {
    releaseRunMemory();
    outputValues.clear();
    rowBuffer.deepReset(0);
    return false;
}

// The callback captures nothing and works on the action it is passed, so it holds no pointer to
// this object.
void DatasetReduction::installComputeFunction() {
    computeFunction = [](ActionItem* action) {
        return runWithAllocationPolicy([action] { return computeDatasetReduction(action); });
    };
}

// The answer goes out through required; the returned false only reports that nothing failed.
bool DatasetReduction::fullTableRequiredToComputeMetas(int, bool& required) {
    required = true;
    return false;
}

// Run memory is normally gone by now (releaseComputeMemory); an action
// deleted in the middle of a run still frees what it holds.
DatasetReduction::~DatasetReduction() {
    freeResult(*this);
}

// Uses only its arguments and no state of the action it is called on. The new action is a plain
// pointer that the caller has to take over.
ActionItem* DatasetReduction::createFromXML(XMLNode node, GlobalParameters* parameters) {
    return new DatasetReduction(node, parameters);
}
