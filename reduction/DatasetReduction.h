#pragma once
// The DatasetReduction action: groups the rows of input pin 0 into segments
// by their numeric variables and writes, for every input row in input order,
// its key and its segment (and, for the k-means variants, the segment's
// weight, the row's distance to the segment's center and the center).
//
// algo 0 = graph grouping (GraphGrouping.h), 1 = random centers then
// k-means, 2 = smart centers then k-means (KMeansReduction.h), 3 = graph
// grouping from exact neighbour lists in rounds (ExactGrouping.h). Intake and
// output are in ReductionCompute.h.
//
// Threads: the host calls every operation from one thread at a time. The
// reductions run parallel regions on ncpu threads; worker threads read
// runStatus and write busyMark only.
//
// Memory: run memory (row blocks, result, weights, centers) is allocated by a
// run and freed by releaseComputeMemory, which the compute callback also
// calls after its last row. The destructor frees what may still be held, so
// an action destroyed in the middle of a run leaks nothing.

#include "RowMatrix.h"

#include "common/Allocation.h"
#include "common/RowBlocks.h"
#include "host/ActionItem.h"
#include "intake/VariableSpreads.h"
#include "kernels/DistanceFunction.h"
#include "settings/ActionMethods.h"
#include "settings/SettingFields.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <vector>

class DatasetReduction : public ActionItem {
public:
    // The only constructor: reads every setting from the node's attributes
    // (an absent attribute gives the default). The factory passes the empty
    // node and no parameters.
    DatasetReduction(XMLNode node, GlobalParameters* parameters);

    QString getTypeName() override;
    // Writes the element: newSize always, every other setting only when it
    // differs from its default, then the variable list.
    void saveToXML(std::wostream& stream, const QString& text) override;
    // Resets the run state. Refuses (true, runStatus Failed, hasError 1, one
    // level-1 message per setting) when a setting is outside what a run can
    // work with.
    bool prepareCompute() override;
    bool releaseComputeMemory() override;
    // What the compute callback frees after making its last row ready: all
    // run memory except the row buffer and the output values, which back
    // the cells of that row until the host has taken it (the host's
    // releaseComputeMemory frees them).
    void releaseRunMemory();
    void installComputeFunction() override;
    // The output columns are known only after the whole input: always true.
    bool fullTableRequiredToComputeMetas(int pin, bool& required) override;
    ~DatasetReduction() override;
    ActionItem* createFromXML(XMLNode node, GlobalParameters* parameters) override;

    static constexpr double saveVersion = 2.08;

    // The action's settings table, and each of its entries bound to the
    // field of this action that holds it.
    static const ActionSettingsTable& settingsTable();
    std::vector<BoundSetting> boundSettings();

    // The default of every setting: what an absent attribute reads as, and
    // what the save leaves out (newSize is always written). A saved element
    // without an attribute means its default, so changing one changes what
    // saved files mean.
    struct Defaults {
        static constexpr int newSize = 300000;
        static constexpr int ncpu = -1;
        static constexpr std::int8_t distanceDefinition = squaredEuclideanDefinition;
        static constexpr double maxDistance = 0.01;
        static constexpr int nRetry = 1;
        static constexpr int smartRetry = 1;
        static constexpr int nIter = 50;
        static constexpr int seed = 0;
        static constexpr std::uint8_t algo = std::uint8_t(ReductionMethod::graph);
        static constexpr int blockSize = RowBlocks::defaultBlockSize;
        static constexpr int reductionFactor = 1;
        static constexpr int m = 10;
        static constexpr int maxNeighbour = 300;
    };

    // --- settings ------------------------------------------------------------
    int newSize = Defaults::newSize;
    int ncpu = Defaults::ncpu;
    std::int8_t distanceDefinition = Defaults::distanceDefinition; // the integer read, truncated to 8 bits
    double maxDistance = Defaults::maxDistance;
    QString primaryKey;
    int nRetry = Defaults::nRetry;
    int smartRetry = Defaults::smartRetry;
    int nIter = Defaults::nIter;
    int seed = Defaults::seed;
    std::uint8_t algo = Defaults::algo; // the integer read, truncated to 8 bits
    // The method algo names; prepareCompute refuses a number that names none.
    ReductionMethod method() const { return reductionMethodOf(algo).value_or(ReductionMethod::graph); }
    int blockSize = Defaults::blockSize;
    int reductionFactor = Defaults::reductionFactor;
    int m = Defaults::m; // written as "m", read as "M"; the XML lookup ignores case
    int maxNeighbour = Defaults::maxNeighbour;
    QStringList variables;
    // Whether the variables are put in z-scores over the rows read before the
    // reduction (off: the values as read); centers are written back in the
    // input's units.
    bool standardise = false;
    // k-means: put before each variable's name in the center columns, so
    // that they join back beside the input's own columns.
    QString centerPrefix;
    // Values read that their fields cannot hold (refused by prepareCompute).
    QStringList unheldSettings;

    // --- run state (intake, reductions and output) -----------------------------
    bool firstCall = true;
    int keyColumn = -1;
    int outputRowCount = 0; // result rows written; also the next row to write
    int nRows = 0;
    RowBlocks rowBlocks; // the buffered row vectors and the rows-in-block counter
    QList<int> variableColumns;
    QStringList keyTexts;
    // k-means: nRows distances (double) then nRows segments (int32); graph
    // grouping: nRows segments only.
    MallocHandle<char> resultBlock;
    double* rowDistances = nullptr; // into resultBlock; null for graph grouping
    std::int32_t* rowSegments = nullptr;
    MallocHandle<std::uint32_t> segmentWeights; // k-means: K entries
    RowMatrixHandle centers;                    // k-means: K centers
    QVector<double> outputValues;               // k-means: distance, then the center's nVars coordinates
    VariableSpreads spreads;                    // of the rows read; used to write centers when standardised
    RowBuffer rowBuffer{0};
    RunObserver* observer = nullptr; // the host's, for this run
};
