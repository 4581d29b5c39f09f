#pragma once
// The KNN action: for every row of the table on input pin 0, its k nearest
// rows under the chosen distance kind, written to output pin 0 as
//   primaryKey text, "This_Idx" (75), then for i = 1..k
//   "NN_Idx_<i>" (75, a This_Idx value) and "NN_Dist_<i>" (70).
// Missing neighbours are null cells.
//
// Rows are buffered one per compute call (key text, from/to flags, row
// vector in blocks of blockSize rows); the call that finds the input
// exhausted computes every row's neighbour list on ncpu threads, through a
// PivotIndex over all rows (algo 0) or exactly (algo 1); each later call
// writes one result row whose neighbour cells point into the neighbour
// lists (no copy).
//
// The optional "from" column marks the rows that get neighbours, the "to"
// column the rows that may be neighbours; a row with both flags 0 is
// dropped and appears nowhere in the output.
//
// Threads: the host calls every operation from one thread at a time; only
// the neighbour-list computation inside runKNNSearch runs in parallel.
// Failures are logged ("\nERROR ..." at level 1, runStatus Failed, hasError 1),
// never thrown.

#include "common/PagedArray.h"
#include "common/RowBlocks.h"
#include "host/ActionItem.h"
#include "kernels/DistanceFunction.h"
#include "kernels/NeighbourLists.h"
#include "settings/ActionMethods.h"
#include "settings/SettingFields.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cstdint>
#include <ostream>
#include <vector>

class KNN : public ActionItem {
public:
    // Reads every setting from the element's attributes; absent ones take
    // their defaults. The plug-in factory passes an empty node and null.
    KNN(XMLNode node, GlobalParameters* parameters);

    QString getTypeName() override;
    // Only settings that differ from their defaults are written; the element
    // is version 2.08, or 2.43 once minDist is not "-1".
    void saveToXML(std::wostream& stream, const QString& text) override;
    // Resets the run state; true (with the reason logged) when the settings
    // cannot make a run: Earth distance without exactly two variables, k
    // outside 1..255, m or blockSize below 1.
    bool prepareCompute() override;
    // Frees all run memory: blocks, flags, key texts, neighbour lists and the
    // output cells. Returns false.
    bool releaseComputeMemory() override;
    void installComputeFunction() override;
    ~KNN() override;
    ActionItem* createFromXML(XMLNode node, GlobalParameters* parameters) override;

    // One step of the run: declares the output, buffers one input row, or
    // writes one result row. True: finished or failed.
    bool computeKNN();
    // Builds the index over the buffered rows and computes every neighbour
    // list. True when the run was stopped meanwhile (no output then).
    bool runKNNSearch();
    void reportListFigures() const;

    // The action's settings table, and each of its entries bound to the
    // field of this action that holds it.
    static const ActionSettingsTable& settingsTable();
    std::vector<BoundSetting> boundSettings();

    // Largest k: a row's neighbour count is held in one byte.
    static constexpr int maxK = 255;

    // The default of every setting: what an absent attribute reads as, and
    // what the save leaves out. A saved element without an attribute means
    // its default, so changing one changes what saved files mean.
    // neighbourKeys values: the neighbours' row numbers (as ever), their keys
    // beside the numbers, or their keys instead of the numbers (no This_Idx).
    static constexpr int numbersOnly = 0;
    static constexpr int keysBeside = 1;
    static constexpr int keysInstead = 2;

    struct Defaults {
        static constexpr int k = 10;
        static constexpr int blockSize = RowBlocks::defaultBlockSize;
        static constexpr int ncpu = -1;
        static constexpr int m = 1;
        static constexpr int maxNeighbour = 30000;
        static constexpr int seed = 0;
        static constexpr std::int8_t distanceDefinition = squaredEuclideanDefinition;
        static constexpr int algo = int(KnnMethod::pivot);
        static constexpr double optimisticStop = 0.9;
        static constexpr QLatin1StringView minDist{"-1"};
        static constexpr int neighbourKeys = numbersOnly;
        static constexpr bool longFormat = false;
    };

    // --- settings -------------------------------------------------------------
    int k = Defaults::k;
    int blockSize = Defaults::blockSize;
    int ncpu = Defaults::ncpu; // used when 1 <= ncpu < available threads
    int m = Defaults::m;       // axes of the pivot index; written "m", read "M"
    int maxNeighbour = Defaults::maxNeighbour;
    int seed = Defaults::seed;
    std::int8_t distanceDefinition = Defaults::distanceDefinition; // the integer read, truncated to 8 bits
    // A KnnMethod's number (the pivot index, approximate, or the exact lists
    // of kernels/ExactNeighbours); held as read, so that a refused value is
    // named as the user wrote it.
    int algo = Defaults::algo;
    // The method algo names; prepareCompute refuses a number that names none.
    KnnMethod method() const { return knnMethodOf(algo).value_or(KnnMethod::pivot); }
    double optimisticStop = Defaults::optimisticStop;
    QString primaryKey;
    QString from;
    QString to;
    QString minDist{Defaults::minDist}; // expanded and read as a number at run time
    int neighbourKeys = Defaults::neighbourKeys;
    // One output row per neighbour (key, "Rank", "NN_Key", "NN_Dist")
    // instead of one per row.
    bool longFormat = Defaults::longFormat;
    QStringList variables;
    // Whether the variables are put in z-scores over the rows read before the
    // search (off: the values as read).
    bool standardise = false;
    // Values read that their fields cannot hold (refused by prepareCompute).
    QStringList unheldSettings;

private:
    bool declareOutputAndFindColumns(OneRow* row);
    bool bufferRow(OneRow* row);
    bool writeResultRow();
    bool writeLongRow();
    // Positions of a wide row's columns; -1 for a column left out.
    struct WideColumns {
        int thisIndex;           // "This_Idx"
        int first;               // the first neighbour's first column
        int stride;              // columns per neighbour
        int index, key, distance; // offsets within a neighbour's columns
        int count;               // all columns
    };
    WideColumns wideColumns() const;

    // --- run state ------------------------------------------------------------
    bool firstCall = true;
    bool searched = false; // the lists are computed (or the run stopped)
    int outputCount = 0;   // wide: rows written; long: the row whose neighbours are being written
    int longRank = 0;      // long: the next neighbour of row outputCount
    int totalRows = 0;
    RunObserver* observer = nullptr; // the host's, for this run
    int keyColumn = -1;
    int fromColumn = -1; // negative: every row is a query row
    int toColumn = -1;   // negative: every row is a candidate
    PagedArray<unsigned char> fromFlags;
    PagedArray<unsigned char> toFlags;
    QVector<int> variableColumns;
    QStringList keyTexts;
    RowBlocks rowBlocks;
    // One allocation, owned here until releaseComputeMemory; the cells of
    // the result rows point into it.
    NeighbourLists neighbourLists;
    RowBuffer rowBuffer{0};
};
